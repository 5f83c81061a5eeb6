// The List window's object, shared by its window code and its dialogs.
#pragma once
#include "app/app.h"

namespace browser {

class ListWindow final : public QueryWindow {
 public:
  ListWindow();
  MRESULT on_command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT on_control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT create_children(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  bool create_frame() override;
  HWND main_child() const override { return list_box; }
  void forget_children() override;
  std::vector<StatusRow> status_rows() const override;
  void disable_menu() override;
  void enable_menu() override;
  void on_request(ULONG msg, MPARAM mp1, MPARAM mp2) override;

  bool save_contents() override;
  void reset() override;
  void begin_operation(ULONG msg) override;
  void end_operation(ULONG msg) override;
  int run_search() override;
  void show_results() override;
  int write_contents(const std::string& path) override;
  void set_object_kind(const char* kind_text) override;
  void layout_children(LONG cx, LONG cy) override;

  void open_search_dialog();
  void open_query_dialog();
  void open_find_dialog();
  bool copy_row_to_objects();
  int run_query_goal();
  void sort_list();
  void find_in_list();
  void reset_list();
  std::string format_row(int row) const;
  const char* display_pattern() const { return show_qualified ? "%(QName)" : "%(Name)"; }
  void show_object_field();
  void show_size();

  HWND list_box = 0;
  HWND labels[3] = {};
  HWND fields[3] = {};
  std::atomic<int> shown_rows{0};
  std::atomic<int> selected_row{-1};
  bool mouse_selecting = false;
  std::atomic<bool> show_qualified{true};
  std::atomic<bool> show_kind{false};
  int sort_descending = 0;
  std::string goal_text;

  // The levels of the next query (the worker's), and those the Query Levels
  // dialog chose (the window thread's) until the query starts.
  int query_levels = -1;
  int levels_choice = -1;
};

// Dialog procedures of the List window's own dialogs.
MRESULT EXPENTRY levels_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// A level count as the Query Levels dialog takes it: digits only, at most
// 10000; false otherwise (long digit strings never wrap).
bool parse_levels(const std::string& text, int& levels);

// The rows of a list as Save As writes them: each row and CR LF, flushed in
// blocks of at most `block` bytes; a row that does not fit flushes first.
// Returns false when a write fails.
bool write_rows(HFILE file, const std::vector<std::string>& rows, std::size_t block = 30720);

}  // namespace browser
