// The multi-line editor: import and export in both formats, lines,
// selection, search, undo, the clipboard and the limit.
#include <cstring>
#include <set>
#include <vector>

#include "control_test_util.h"
#include "pm_record.h"

namespace pmtest {
namespace {

// Fixture for the editor tests; each helper talks to the editor only through messages, so what it
// checks is what a program would see.
class MleTest : public ControlTest {
 protected:
  // Every editor gets window id 80, which the focus notices at the end expect. Clearing the
  // received messages here means a test sees only the notices caused after the editor was created.
  HWND mle(const char* initial = "") {
    HWND h = make(WC_MLE, MLS_BORDER, 80, initial, nullptr, 300, 200);
    clear_received();
    return h;
  }
  // Exports the whole text from point 0 in whatever format is set at the moment. Tests switch to
  // MLFIE_NOTRANS first when they want the stored LFs rather than CR LF. Text longer than 511
  // bytes would be cut off.
  std::string all(HWND h) {
    char buf[512] = {};
    send(h, MLM_SETIMPORTEXPORT, MPFROMP(buf), MPFROMLONG(sizeof buf - 1));
    IPT ipt = 0;
    ULONG n = sizeof buf - 1;
    // Both `ipt` and `n` are advanced by the export. The return value is the number of bytes
    // written to `buf`, which sizes the string.
    LONG got = send(h, MLM_EXPORT, MPFROMP(&ipt), MPFROMP(&n));
    return std::string(buf, got);
  }
  // Searches with no replacement text. The editor writes the match's position back into
  // `iptStart`, which is copied to `at` even when nothing is found, so callers read it only after
  // a success.
  bool find(HWND h, const char* what, IPT start, IPT stop, ULONG flags, IPT* at = nullptr) {
    MLE_SEARCHDATA sd{sizeof(MLE_SEARCHDATA), const_cast<PCHAR>(what), nullptr, SHORT(std::strlen(what)), 0,
                      start, stop, 0};
    bool r = send(h, MLM_SEARCH, MPFROMLONG(flags), MPFROMP(&sd)) != 0;
    if (at) *at = sd.iptStart;
    return r;
  }
};

TEST_F(MleTest, ImportUnderBothFormats) {
  struct Case {
    ULONG format;
    LONG chars;          // the insertion point moves by these
    const char* stored;  // exported back with MLFIE_NOTRANS
  } cases[] = {{MLFIE_CFTEXT, 8, "ab\ncd\nef"}, {MLFIE_NOTRANS, 10, "ab\r\ncd\r\nef"}};
  for (const Case& c : cases) {
    HWND h = mle();
    char src[] = "ab\r\ncd\r\nef";
    send(h, MLM_FORMAT, MPFROMLONG(c.format));
    send(h, MLM_SETIMPORTEXPORT, MPFROMP(src), MPFROMLONG(sizeof src - 1));
    IPT ipt = 0;
    EXPECT_EQ(send(h, MLM_IMPORT, MPFROMP(&ipt), MPFROMLONG(10)), 10);  // bytes consumed
    EXPECT_EQ(ipt, c.chars);
    EXPECT_EQ(send(h, MLM_QUERYTEXTLENGTH), c.chars);
    // Exporting untranslated shows exactly what was stored, so the CFTEXT case must come back
    // without its CRs.
    send(h, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS));
    EXPECT_EQ(all(h), c.stored);
    // One import raises exactly one MLN_CHANGE.
    EXPECT_EQ(codes(), (std::vector<USHORT>{MLN_CHANGE}));
    clear_received();
    WinDestroyWindow(h);
  }
}

TEST_F(MleTest, ExportLoopInPieces) {
  HWND h = mle();
  WinSetWindowText(h, "line one\nline two\nend");
  LONG length = send(h, MLM_QUERYTEXTLENGTH);
  // 21 = "line one" (8) + LF + "line two" (8) + LF + "end" (3); the count is in stored characters.
  EXPECT_EQ(length, 21);
  EXPECT_EQ(send(h, MLM_QUERYLINECOUNT), 3);
  // The default format writes CR LF and never splits it.
  char buf[8];
  send(h, MLM_SETIMPORTEXPORT, MPFROMP(buf), MPFROMLONG(sizeof buf));
  std::string out;
  IPT ipt = 0;
  // 23 bytes are expected on export: the 21 characters plus one CR before each of the two LFs.
  // `left` counts down as bytes are written.
  ULONG left = 23;
  // The 8-byte buffer forces several rounds. The cap of 10 rounds and the stop on a zero return
  // keep a stuck export from looping forever.
  for (int i = 0; i < 10 && left > 0; ++i) {
    LONG got = send(h, MLM_EXPORT, MPFROMP(&ipt), MPFROMP(&left));
    out.append(buf, got);
    if (got == 0) break;
  }
  EXPECT_EQ(out, "line one\r\nline two\r\nend");
  EXPECT_EQ(left, 0u);
  // `ipt` advances by characters, not bytes, so it ends at 21 although 23 bytes went out.
  EXPECT_EQ(ipt, length);
  // NOTRANS: the exact loop of a program that sized its buffer by the text length.
  send(h, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS));
  // One byte more than the text so the terminator written at `whole[ipt]` fits. Using `ipt` as a
  // byte index holds only because MLFIE_NOTRANS writes one byte per character.
  std::string whole(length + 1, '\0');
  send(h, MLM_SETIMPORTEXPORT, MPFROMP(whole.data()), MPFROMLONG(length));
  ipt = 0;
  left = ULONG(length);
  while (left > 0)
    if (send(h, MLM_EXPORT, MPFROMP(&ipt), MPFROMP(&left)) == 0) break;
  whole[ipt] = 0;
  EXPECT_STREQ(whole.c_str(), "line one\nline two\nend");
}

TEST_F(MleTest, LinesAndSelection) {
  HWND h = mle("ab\r\ncde\r\n\r\nf");  // the window text arrives with CR LF
  // 11 bytes of window text become 9 characters: a b LF c d e LF LF f. The lines are "ab" (0-2),
  // "cde" (3-6), the empty line at 7 and "f" at 8.
  EXPECT_EQ(send(h, MLM_QUERYTEXTLENGTH), 9);
  EXPECT_EQ(send(h, MLM_QUERYLINECOUNT), 4);
  struct {
    LONG ipt, line;
  } lines[] = {{0, 0}, {2, 0}, {3, 1}, {7, 2}, {8, 3}, {9, 3}};
  for (auto& l : lines) EXPECT_EQ(send(h, MLM_LINEFROMCHAR, MPFROMLONG(l.ipt)), l.line) << l.ipt;
  EXPECT_EQ(send(h, MLM_CHARFROMLINE, MPFROMLONG(1)), 3);
  EXPECT_EQ(send(h, MLM_CHARFROMLINE, MPFROMLONG(3)), 8);
  EXPECT_EQ(send(h, MLM_QUERYLINELENGTH, MPFROMLONG(4)), 3);
  // The anchor is 5 and the cursor 1, so min and max are ordered but anchor and cursor keep the
  // order given.
  send(h, MLM_SETSEL, MPFROMLONG(5), MPFROMLONG(1));
  EXPECT_EQ(send(h, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL)), 1);
  EXPECT_EQ(send(h, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL)), 5);
  EXPECT_EQ(send(h, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL)), 5);
  EXPECT_EQ(send(h, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL)), 1);
  char sel[16];
  // Characters 1 to 4, "b LF c d", come back as 5 bytes because the selection text is given with
  // CR LF.
  EXPECT_EQ(send(h, MLM_QUERYSELTEXT, MPFROMP(sel)), 5);
  EXPECT_STREQ(sel, "b\r\ncd");
  // The four selected characters become "XY", leaving a XY e LF LF f.
  EXPECT_EQ(send(h, MLM_INSERT, MPFROMP("XY")), 2);  // replaces the selection
  send(h, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS));
  EXPECT_EQ(all(h), "aXYe\n\nf");
  EXPECT_EQ(send(h, MLM_DELETE, MPFROMLONG(0), MPFROMLONG(3)), 3);
  EXPECT_EQ(all(h), "e\n\nf");
}

TEST_F(MleTest, SearchStartStopTable) {
  HWND h = mle();
  WinSetWindowText(h, "cat dog cat dog");
  // The cursor sits at 6, between the first "dog" and the second "cat". The matches are "cat" at 0
  // and 8 and "dog" at 4 and 12.
  send(h, MLM_SETSEL, MPFROMLONG(6), MPFROMLONG(6));
  struct Case {
    const char* what;
    IPT start, stop;
    ULONG flags;
    bool found;
    IPT at;
  } cases[] = {
      {"cat", -1, -1, 0, true, 8},                       // from the cursor to the end
      {"cat", 0, 0, 0, true, 0},                         // the whole text from the beginning
      {"dog", 6, 6, 0, true, 12},                        // from the cursor, wrapping
      {"cat", 12, 12, 0, false, 12},                     // neither rule: 12 to 12 is empty
      {"CAT", -1, -1, MLFSEARCH_CASESENSITIVE, false, -1},
      {"CAT", -1, -1, 0, true, 8},
      {"bird", 0, 0, 0, false, 0},                       // not found
  };
  for (const Case& c : cases) {
    // -7 marks an untouched result; it is compared only for cases that find something.
    IPT at = -7;
    EXPECT_EQ(find(h, c.what, c.start, c.stop, c.flags, &at), c.found) << c.what << " " << c.start;
    if (c.found) {
      EXPECT_EQ(at, c.at) << c.what << " " << c.start;
    }
  }
  // Wrapping past the end finds what lies before the cursor.
  send(h, MLM_SETSEL, MPFROMLONG(13), MPFROMLONG(13));
  IPT at = 0;
  EXPECT_TRUE(find(h, "cat", 13, 13, MLFSEARCH_SELECTMATCH, &at));
  EXPECT_EQ(at, 0);
  // MLFSEARCH_SELECTMATCH selects the match with the anchor at its start and the cursor at its
  // end, 0 to 3.
  EXPECT_EQ(send(h, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL)), 0);
  EXPECT_EQ(send(h, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL)), 3);
  char rep[] = "bird";
  // Replaces the 3-character "dog" with the 4-character `rep` at every occurrence.
  MLE_SEARCHDATA sd{sizeof sd, const_cast<PCHAR>("dog"), rep, 3, 4, 0, 0, 0};
  EXPECT_TRUE(send(h, MLM_SEARCH, MPFROMLONG(MLFSEARCH_CHANGEALL), MPFROMP(&sd)));
  EXPECT_EQ(text(h), "cat bird cat bird");
}

TEST_F(MleTest, ClipboardUndoAndChanged) {
  HWND h = mle();
  WinSetWindowText(h, "one\ntwo");
  // Clearing the changed flag first lets MLM_QUERYCHANGED later reflect only the paste.
  send(h, MLM_SETCHANGED, MPFROMSHORT(FALSE));
  send(h, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(7));
  WinOpenClipbrd(hab_);  // the program brackets the calls; the editor opens it again inside
  // Copying 7 characters yields 8 bytes, since the one LF is written as CR LF.
  EXPECT_EQ(send(h, MLM_COPY), 8);
  WinCloseClipbrd(hab_);
  EXPECT_EQ(driver_.clipboard_text(), "one\r\ntwo");  // CR LF on copy
  EXPECT_TRUE(WinQueryClipbrdFmtInfo(hab_, CF_TEXT, nullptr));
  send(h, MLM_SETSEL, MPFROMLONG(3), MPFROMLONG(3));
  // Resetting undo here lets the QUERYUNDO checks tell that the paste, and nothing before it, made
  // the undo entry.
  send(h, MLM_RESETUNDO);
  EXPECT_EQ(send(h, MLM_QUERYUNDO), 0);
  driver_.set_clipboard_text("X\r\nY");
  // The clipboard's CR LF pair is stored as one LF: 3 characters from 4 bytes.
  EXPECT_EQ(send(h, MLM_PASTE), 3);
  send(h, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS));
  EXPECT_EQ(all(h), "oneX\nY\ntwo");
  EXPECT_TRUE(send(h, MLM_QUERYCHANGED));
  EXPECT_NE(send(h, MLM_QUERYUNDO), 0);
  EXPECT_TRUE(send(h, MLM_UNDO));  // undo after paste
  EXPECT_EQ(all(h), "one\ntwo");
  // A second MLM_UNDO undoes the undo, so the paste comes back.
  EXPECT_TRUE(send(h, MLM_UNDO));  // and again redoes
  EXPECT_EQ(all(h), "oneX\nY\ntwo");
  send(h, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(4));
  EXPECT_EQ(send(h, MLM_CUT), 4);
  EXPECT_EQ(driver_.clipboard_text(), "oneX");
  EXPECT_EQ(all(h), "\nY\ntwo");
}

// Ctrl+Insert copies, Shift+Insert pastes, Shift+Delete cuts; Insert alone
// still switches the insert mode.
TEST_F(MleTest, ClipboardKeys) {
  HWND h = mle();
  WinSetWindowText(h, "one\ntwo");
  // The keys go to the focus window, so the editor must hold the focus before any key is pressed.
  WinSetFocus(HWND_DESKTOP, h);
  driver_.wait_idle();
  send(h, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(7));
  driver_.key(VK_INSERT, KC_CTRL);
  driver_.wait_idle();
  EXPECT_EQ(driver_.clipboard_text(), "one\r\ntwo");
  // The format is left at its default here, so all() shows CR LF.
  EXPECT_EQ(all(h), "one\r\ntwo");  // exported with CR LF
  driver_.set_clipboard_text("X\r\nY");
  // The selection 3 to 4 is the LF, which the paste replaces.
  send(h, MLM_SETSEL, MPFROMLONG(3), MPFROMLONG(4));
  driver_.key(VK_INSERT, KC_SHIFT);
  driver_.wait_idle();
  EXPECT_EQ(all(h), "oneX\r\nYtwo");
  send(h, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(3));
  driver_.key(VK_DELETE, KC_SHIFT);
  driver_.wait_idle();
  EXPECT_EQ(driver_.clipboard_text(), "one");
  EXPECT_EQ(all(h), "X\r\nYtwo");
  // Insert alone toggles the system-wide insert mode rather than anything in the editor; two
  // presses restore it.
  LONG mode = WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE);
  driver_.key(VK_INSERT);
  driver_.wait_idle();
  EXPECT_NE(WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE), mode);
  driver_.key(VK_INSERT);
  driver_.wait_idle();
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE), mode);
  EXPECT_EQ(all(h), "X\r\nYtwo");
}

TEST_F(MleTest, LimitReadOnlyKeysAndAppearance) {
  HWND h = mle();
  EXPECT_EQ(send(h, MLM_QUERYTEXTLIMIT), -1);  // unlimited by default
  // 0 here means the limit was set without conflict; compare with the return of 1 below.
  EXPECT_EQ(send(h, MLM_SETTEXTLIMIT, MPFROMLONG(5)), 0);
  WinSetFocus(HWND_DESKTOP, h);
  driver_.type("abc");
  driver_.key(VK_ENTER);
  driver_.type("de");
  driver_.wait_idle();
  send(h, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS));
  // The limit of 5 takes "abc", the line end and "d"; the "e" is refused and raises MLN_OVERFLOW.
  EXPECT_EQ(all(h), "abc\nd");
  EXPECT_EQ(codes().back(), MLN_OVERFLOW);
  EXPECT_EQ(send(h, MLM_SETTEXTLIMIT, MPFROMLONG(3)), 1);  // the text is longer already
  WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, 1);
  driver_.key(VK_INSERT);
  driver_.wait_idle();
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE), 0);
  WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, 1);
  // Returns the previous read-only state, FALSE.
  EXPECT_FALSE(send(h, MLM_SETREADONLY, MPFROMSHORT(TRUE)));
  driver_.key(VK_BACKSPACE);
  driver_.wait_idle();
  // In read-only mode the Backspace changes nothing.
  EXPECT_EQ(all(h), "abc\nd");
  // Returns the previous colour; no colour had been set yet.
  EXPECT_EQ(send(h, MLM_SETTEXTCOLOR, MPFROMLONG(CLR_RED)), CLR_DEFAULT);
  EXPECT_EQ(send(h, MLM_QUERYTEXTCOLOR), CLR_RED);
  EXPECT_TRUE(send(h, MLM_DISABLEREFRESH));
  EXPECT_TRUE(send(h, MLM_ENABLEREFRESH));
  RECTL r{0, 0, 100, 50}, back{};
  send(h, MLM_SETFORMATRECT, MPFROMP(&r), MPFROMLONG(MLFFMTRECT_MATCHWINDOW));
  send(h, MLM_QUERYFORMATRECT, MPFROMP(&back));
  EXPECT_EQ(back.xRight, 100);
  // Clearing first leaves only the focus notices of the two editors, 80 losing the focus and then
  // 81 gaining it.
  clear_received();
  HWND other = make(WC_MLE, 0, 81);
  WinSetFocus(HWND_DESKTOP, other);
  EXPECT_EQ(notes(), (std::vector<std::pair<USHORT, USHORT>>{{80, MLN_KILLFOCUS}, {81, MLN_SETFOCUS}}));
}

// The colours the editor is drawn in, read back from its rendered pels: the
// background well inside the frame and the set of colours in the first text
// row. Presentation parameters in either form, given at creation or later,
// and the MLM_ colour messages all count; the one set last wins.
TEST_F(MleTest, ColoursFromPresentationParametersAndMessages) {
  struct Case {
    const char* name;
    std::vector<Pp> at_creation, later;
    // CLR_DEFAULT doubles as the marker for a message that is not sent.
    LONG text_message, back_message;  // CLR_DEFAULT: not sent
    // The expected pel values as 0xRRGGBB.
    uint32_t fore, back;
  };
  const Case cases[] = {
      {"nothing set", {}, {}, CLR_DEFAULT, CLR_DEFAULT, 0x000000, 0xFFFFCC},
      {"index form later",
       {},
       {{PP_FOREGROUNDCOLORINDEX, CLR_WHITE}, {PP_BACKGROUNDCOLORINDEX, CLR_BLUE}},
       CLR_DEFAULT,
       CLR_DEFAULT,
       0xFFFFFF,
       0x0000FF},
      {"RGB form later", {}, {{PP_FOREGROUNDCOLOR, 0x123456}, {PP_BACKGROUNDCOLOR, 0xABCDEF}}, CLR_DEFAULT,
       CLR_DEFAULT, 0x123456, 0xABCDEF},
      {"black as RGB", {}, {{PP_FOREGROUNDCOLOR, 0x000000}, {PP_BACKGROUNDCOLOR, 0x00FF00}}, CLR_DEFAULT,
       CLR_DEFAULT, 0x000000, 0x00FF00},
      {"index form at creation",
       {{PP_FOREGROUNDCOLORINDEX, CLR_YELLOW}, {PP_BACKGROUNDCOLORINDEX, CLR_DARKBLUE}},
       {},
       CLR_DEFAULT,
       CLR_DEFAULT,
       0xFFFF00,
       0x000080},
      {"messages after the parameters",
       {},
       {{PP_FOREGROUNDCOLORINDEX, CLR_WHITE}, {PP_BACKGROUNDCOLORINDEX, CLR_BLUE}},
       CLR_RED,
       CLR_PALEGRAY,
       0xFF0000,
       0xCCCCCC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block = pres_block(c.at_creation);
    // The text "MMMM" puts glyph pels in the first text row. A presentation block is passed only
    // when the case has parameters for creation.
    HWND h = WinCreateWindow(owner_, WC_MLE, "MMMM", MLS_BORDER | WS_VISIBLE, 10, 10, 120, 60, owner_, HWND_TOP, 80,
                             nullptr, c.at_creation.empty() ? nullptr : block.data());
    ASSERT_NE(h, 0u);
    for (const Pp& p : c.later) {
      LONG v = p.value;
      // Each later parameter is set alone, as a 4-byte LONG, in the order listed.
      ASSERT_TRUE(WinSetPresParam(h, p.id, sizeof v, &v));
    }
    if (c.text_message != CLR_DEFAULT) send(h, MLM_SETTEXTCOLOR, MPFROMLONG(c.text_message));
    if (c.back_message != CLR_DEFAULT) send(h, MLM_SETBACKCOLOR, MPFROMLONG(c.back_message));
    PaintedColours painted = painted_colours(h, 40, 16);
    EXPECT_EQ(painted.corner, c.back) << std::hex << painted.corner;
    // The row must hold exactly the two colours, so any third colour fails the case.
    EXPECT_EQ(painted.inside, (std::set<uint32_t>{c.fore, c.back}));
    WinDestroyWindow(h);
  }
}

}  // namespace
}  // namespace pmtest
