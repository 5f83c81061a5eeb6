// Keysyms to virtual keys, and code page 850 text to UTF-8 and back.
#include "keys.h"

#include <X11/keysym.h>

namespace pm::x11 {

namespace {

struct KeyRow {
  unsigned long keysym;
  USHORT vk;
};

// Searched front to back by vk_of_keysym, so the first row for a keysym wins; left and right
// modifiers and the keypad's navigation keys share the main keys' VK_ codes.
constexpr KeyRow kKeys[] = {
    {XK_BackSpace, VK_BACKSPACE}, {XK_Tab, VK_TAB},          {XK_ISO_Left_Tab, VK_BACKTAB},
    {XK_Return, VK_NEWLINE},      {XK_KP_Enter, VK_ENTER},   {XK_Shift_L, VK_SHIFT},
    {XK_Shift_R, VK_SHIFT},       {XK_Control_L, VK_CTRL},   {XK_Control_R, VK_CTRL},
    {XK_Alt_L, VK_ALT},           {XK_Meta_L, VK_ALT},       {XK_Alt_R, VK_ALTGRAF},
    {XK_ISO_Level3_Shift, VK_ALTGRAF}, {XK_Pause, VK_PAUSE}, {XK_Break, VK_BREAK},
    {XK_Caps_Lock, VK_CAPSLOCK},  {XK_Escape, VK_ESC},       {XK_space, VK_SPACE},
    {XK_Prior, VK_PAGEUP},        {XK_Next, VK_PAGEDOWN},    {XK_End, VK_END},
    {XK_Home, VK_HOME},           {XK_Left, VK_LEFT},        {XK_Up, VK_UP},
    {XK_Right, VK_RIGHT},         {XK_Down, VK_DOWN},        {XK_Print, VK_PRINTSCRN},
    {XK_Insert, VK_INSERT},       {XK_Delete, VK_DELETE},    {XK_Scroll_Lock, VK_SCRLLOCK},
    {XK_Num_Lock, VK_NUMLOCK},    {XK_Sys_Req, VK_SYSRQ},    {XK_KP_Prior, VK_PAGEUP},
    {XK_KP_Next, VK_PAGEDOWN},    {XK_KP_End, VK_END},       {XK_KP_Home, VK_HOME},
    {XK_KP_Left, VK_LEFT},        {XK_KP_Up, VK_UP},         {XK_KP_Right, VK_RIGHT},
    {XK_KP_Down, VK_DOWN},        {XK_KP_Insert, VK_INSERT}, {XK_KP_Delete, VK_DELETE},
};

// Appends u as UTF-8 in one to three bytes; for example 0xE9 gives C3 A9.
void put_utf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out += char(u);
  } else if (u < 0x800) {
    out += char(0xC0 | (u >> 6));
    out += char(0x80 | (u & 0x3F));
  } else {
    out += char(0xE0 | (u >> 12));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
}

}  // namespace

USHORT vk_of_keysym(unsigned long keysym) {
  // The twelve function keysyms map by their offset from VK_F1: XK_F3 gives VK_F1 + 2.
  if (keysym >= XK_F1 && keysym <= XK_F12) return USHORT(VK_F1 + (keysym - XK_F1));
  for (const KeyRow& r : kKeys)
    if (r.keysym == keysym) return r.vk;
  return 0;
}

uint32_t unicode_of_keysym(unsigned long keysym) {
  // Printable Latin-1 keysyms are their own code points.
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return uint32_t(keysym);
  // Unicode keysyms are the code point plus 0x01000000: 0x010020AC gives U+20AC.
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) return uint32_t(keysym - 0x01000000);
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return uint32_t('0' + (keysym - XK_KP_0));
  switch (keysym) {
    case XK_KP_Space: return ' ';
    case XK_KP_Multiply: return '*';
    case XK_KP_Add: return '+';
    case XK_KP_Subtract: return '-';
    case XK_KP_Decimal: return '.';
    case XK_KP_Divide: return '/';
    default: return 0;
  }
}

std::string utf8_of_cp850_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      // The CRs right before an LF belong to the line end.
      size_t j = text.find_first_not_of('\r', i);
      if (j != std::string::npos && text[j] == '\n') {
        // j lies past i, so the loop's ++i lands on the LF and the CRs are dropped: "a\r\r\nb"
        // becomes "a\nb".
        i = j - 1;
        continue;
      }
    }
    put_utf8(out, unicode_of_cp850(c));
  }
  return out;
}

std::string cp850_text_of_utf8(const std::string& utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == '\r') {
      // A client's CR LF (and any CRs before it) is one line end, as its LF is.
      size_t j = utf8.find_first_not_of('\r', i);
      if (j != std::string::npos && utf8[j] == '\n') {
        // Jumps to the LF, which the decoding below writes as one CR LF: "a\r\r\nb" becomes
        // "a\r\nb".
        i = j;
        continue;
      }
    }
    uint32_t u;
    size_t n;
    if (c < 0x80) {
      u = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      u = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      u = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      u = c & 0x07;
      n = 4;
    } else {
      // A continuation byte, or any byte from F8 to FF, cannot start a sequence.
      out += '?';
      ++i;
      continue;
    }
    // The sequence fails if it runs past the end, or if any byte after the lead is not of the form
    // 10xxxxxx.
    bool ok = i + n <= utf8.size();
    for (size_t k = 1; ok && k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else u = (u << 6) | (cc & 0x3F);
    }
    // An overlong form is no character: C0 8D is not a CR, so it can neither
    // join a line end nor stand before one.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by the sequence length: C0 8D decodes to 0x0D, which is below 0x80, so it
    // is rejected.
    if (ok && (u < kLeast[n] || u > 0x10FFFF)) ok = false;
    if (!ok) {
      out += '?';
      // Only the lead byte is consumed, so the bytes after it are read again: E2 41 gives '?' then
      // 'A'.
      ++i;
      continue;
    }
    i += n;
    // Every LF that is decoded is written as CR LF, whether or not CRs came before it.
    if (u == '\n') {
      out += "\r\n";
      continue;
    }
    int b = cp850_of_unicode(u);
    // A character that cp850_of_unicode answers with a negative value becomes '?'.
    out += b < 0 ? '?' : char(b);
  }
  return out;
}

}  // namespace pm::x11
