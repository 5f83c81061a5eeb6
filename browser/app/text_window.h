// The Text window's object: the source of an occurrence in an editor, the
// occurrences of the last position query, What is, find, replace and saving.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"

namespace browser {

// Requests of a Text window's worker besides the shared ones.
enum TextWorkerRequest : ULONG {
  QM_COPY_SELECTION = 5386,
  QM_WHATIS = 5388,
  QM_SELECTION_QUERY = 5389,
  QM_RESTORE = 5390,
  QM_SELECTION_OBJECT = 5400,
};

// What a Text window's worker posts to its client once its request has ended;
// mp2 carries what the client needs (the client never reads the cursor).
enum TextClientMessage : ULONG {
  TM_COPY_ANSWER = 4865,   // mp2: HistoryEntry*; copy it, then restore the positions
  TM_SHOW_ANSWER = 4866,   // mp2: std::vector<std::string>* lines (null: nothing found)
  TM_QUERY_ANSWER = 4867,  // mp2: HistoryEntry*; copy it, then Query Object
  TM_QUERY_HISTORY = 4868, // Query Object on the history as it is
};

// ---- Pieces without windows ------------------------------------------------------

// Turns CR LF into LF over a file read in pieces: a CR that ends one piece
// and an LF that starts the next give one LF. A CR before anything else stays.
class LineEndReader {
 public:
  // The text of `piece` with its CR LF pairs as LF; a trailing CR is held back.
  std::string feed(const char* data, std::size_t size);
  // What is held back at the end of the file.
  std::string finish();
  // The first line ended with CR LF (known once a line end was seen).
  bool first_line_crlf() const { return first_crlf_; }

 private:
  bool held_cr_ = false;
  bool seen_end_ = false;
  bool first_crlf_ = false;
};

// The editor's text (LF line ends) as a file holds it: with CR LF when
// `crlf`, else unchanged.
std::string to_file_line_ends(const std::string& text, bool crlf);

// True when the path names a directory ('\' or '/').
bool path_has_directory(const std::string& path);
// The source file of an occurrence path: unchanged without source
// directories; else the first directory holding a file of its base name, or
// the base name alone when none does. `exists` is asked about each candidate.
std::string find_source_file(const std::string& path, const std::vector<std::string>& dirs,
                             bool (*exists)(const std::string&));
// The Occurrence field's text of occurrence n of `count`.
std::string occurrence_text(const std::string& path, int n, int count, bool missing);

// ---- The window ----------------------------------------------------------------------

class TextWindow final : public QueryWindow {
 public:
  TextWindow();
  MRESULT on_command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT on_control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT create_children(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  bool create_frame() override;
  HWND main_child() const override { return editor; }
  void forget_children() override;
  std::vector<StatusRow> status_rows() const override;
  void disable_menu() override;
  void enable_menu() override;
  void on_request(ULONG msg, MPARAM mp1, MPARAM mp2) override;

  bool save_contents() override;
  void reset() override;
  void reset(bool by_shell);
  void begin_operation(ULONG msg) override;
  void end_operation(ULONG msg) override;
  int run_search() override;
  void show_results() override;
  int write_contents(const std::string& path) override;
  void set_object_kind(const char* kind_text) override;
  void layout_children(LONG cx, LONG cy) override;

  // Window thread.
  bool create_editor();
  void replace_editor();
  void closing() override;
  // 0 to go on (the text is written, or the user answered No), 1 when the
  // user cancelled.
  int ask_save_text(bool cancel_allowed);
  void open_search_dialog();
  void open_query_dialog();
  void show_occurrences();
  void next_occurrence();
  void previous_occurrence();
  void step_occurrence(bool forward);
  // Shows the cursor's occurrence (the worker's QM_REDISPLAY); false when
  // the user kept unsaved edits of another file (nothing is posted).
  bool move_to_current();
  // The Reset's work once it runs: false when the user cancelled.
  bool reset_now(bool cancel_allowed);
  void save_goal();
  void restore_goal();
  void copy_answer_to_objects(const HistoryEntry& entry);
  void show_whatis_answer(const std::vector<std::string>* lines);
  void find_in_text(bool with_dialog);
  void replace_in_text(bool with_dialog);
  void toggle_browse_only();
  void clipboard_command(ULONG mle_message);
  bool text_changed() const;

  // Worker.
  int run_query_positions();
  void rerun_positions();
  int run_whatis_goal();
  void reset_text();
  void load_source();
  void show_object_field();
  void show_line_count();
  void show_occurrence();
  void repaint_buttons();
  HistoryEntry* answer_entry() const;

  std::string resolve(const std::string& path) const;

  HWND labels[4] = {};
  HWND fields[4] = {};
  HWND editor = 0;
  HWND next_button = 0, previous_button = 0;

  std::string source_path;
  std::atomic<int> occurrence_count{0};
  std::atomic<bool> navigating{false};
  int insert_mode = 1;
  int shown_lines = -1;
  std::atomic<long> text_length{0};
  std::atomic<bool> file_missing{false};
  bool reload_text = false;
  bool source_crlf = true;  // the shown file's line ends (CR LF for a text without one)
  std::string goal_text;
  bool has_goal = false;
  std::string kept_goal;
  bool has_kept_goal = false;
  std::string source_file_id;
  long current_line = 0;
  std::atomic<int> current_occurrence{0};
  int occurrence_before = 0;
  std::string object_kind_text;

  bool closed_ = false;  // closing() has run: the window goes

  std::string replace_find_text, replace_text;
  bool replace_case = true, replace_wrap = true, replace_all = false;

};

// The window thread of a Text window (argument: the open flags).
void text_thread(ULONG_PTR flags);

}  // namespace browser
