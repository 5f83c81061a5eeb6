// The X11 screen: each child of the desktop is one X window showing the image
// the headless rasteriser makes of it.
//
// One renderer thread owns the Xlib connection. The window system and GPI
// reach it only through its command queue (they never call Xlib); the
// renderer takes the window-system lock or the GPI lock, never both and never
// with its queue lock held, and from the model it only reads, invalidates,
// posts and queues input, so no procedure and no send ever runs on it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../core/pm_internal.h"
#include "../gpi/gpi_internal.h"
#include "keys.h"
#include "screen.h"

namespace pm::x11 {

namespace {

using gpi::Backend;
using gpi::BracketKind;
using gpi::Op;

// A top-level window as the model has it, in desktop coordinates.
struct Top {
  HWND hwnd = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  bool visible = false;
  bool override_redirect = false;  // menus, lists, popups: no window manager
  HWND transient_for = 0;          // a dialog's owner's top-level window
  std::string title;
};

struct Command {
  enum Kind { change, gone, dirty, pointer, settle, clip_put, clip_fetch } kind;
  Top top;
  HWND hwnd = 0;
  HPOINTER pointer_handle = 0;
  uint64_t ticket = 0;
  std::string text;
  // A loaded pointer's size and hot spot (from the bottom left).
  LONG ptr_cx = 0, ptr_cy = 0, ptr_xhot = 0, ptr_yhot = 0;
};

// The renderer's own record of an X window.
struct XWin {
  ::Window id = 0;
  Top top;
  bool mapped = false;
  bool viewable = false;  // the server reported it mapped (a window manager may map it later)
  cairo_surface_t* surface = nullptr;
  // The pels last copied to the window (rows top first), empty when X may no
  // longer show them (new size, mapped again); only what differs is copied.
  std::vector<uint32_t> shown;
  LONG shown_cx = 0, shown_cy = 0;
  // Exposed since the last copy, in X coordinates: copied whatever the diff says.
  int exp_x0 = 0, exp_y0 = 0, exp_x1 = 0, exp_y1 = 0;
};

int on_x_error(Display* dpy, XErrorEvent* e) {
  char text[128];
  XGetErrorText(dpy, e->error_code, text, sizeof text);
  log_event("x11", "X protocol error: " + std::string(text) + ", request " + std::to_string(e->request_code));
  std::fprintf(stderr, "X protocol error: %s (request %d)\n", text, e->request_code);
  return 0;
}

[[noreturn]] int on_io_error(Display*) {
  std::fprintf(stderr, "The connection to the X display was lost; the program ends.\n");
  std::fflush(stderr);
  _exit(3);
}

unsigned cursor_shape(HPOINTER p) {
  switch (p) {
    case SPTR_TEXT: return XC_xterm;
    case SPTR_WAIT: return XC_watch;
    case SPTR_SIZE:
    case SPTR_MOVE: return XC_fleur;
    case SPTR_SIZENWSE: return XC_bottom_right_corner;
    case SPTR_SIZENESW: return XC_bottom_left_corner;
    case SPTR_SIZEWE: return XC_sb_h_double_arrow;
    case SPTR_SIZENS: return XC_sb_v_double_arrow;
    case SPTR_ILLEGAL: return XC_X_cursor;
    default: return XC_left_ptr;
  }
}

class X11Screen final : public Screen, public Backend {
 public:
  X11Screen(Display* dpy) : dpy_(dpy), rec_(gpi::recording_backend()) {
    int s = DefaultScreen(dpy_);
    screen_cx_ = DisplayWidth(dpy_, s);
    screen_cy_ = DisplayHeight(dpy_, s);
    root_ = RootWindow(dpy_, s);
    visual_ = DefaultVisual(dpy_, s);
    depth_ = DefaultDepth(dpy_, s);
    wm_protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    wm_delete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    net_wm_name_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
    utf8_string_ = XInternAtom(dpy_, "UTF8_STRING", False);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    incoming_ = XInternAtom(dpy_, "TOOLSET_CLIPBOARD", False);
    // An unmapped window of our own owns the selection and receives it.
    clip_window_ = XCreateSimpleWindow(dpy_, root_, 0, 0, 1, 1, 0, 0, 0);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_io_error);
  }

  LONG screen_cx() const { return screen_cx_; }
  LONG screen_cy() const { return screen_cy_; }

  void start() {
    std::thread([this] { run(); }).detach();
    // Xlib's own clean-up at exit frees its locks; the renderer must have
    // left Xlib by then.
    static X11Screen* running = this;
    std::atexit([] { running->stop(); });
  }

  // Ends the renderer's loop and waits (bounded: it may be waiting for a
  // lock the exiting thread holds) until it has left Xlib.
  void stop() {
    std::unique_lock<std::mutex> g(qlock_);
    if (std::this_thread::get_id() == renderer_id_) return;
    stopping_ = true;
    wake();
    settled_cv_.wait_for(g, std::chrono::seconds(2), [&] { return stopped_; });
  }

  // ---- Screen: called with the window-system lock held; only queues ----

  void window_changed(Lock&, HWND hwnd) override {
    Window* w = find_window(hwnd);
    if (!w) return;
    Command c{Command::change, {}, hwnd, 0, 0, {}};
    c.top.hwnd = hwnd;
    c.top.x = w->x;
    c.top.y = w->y;
    c.top.cx = w->cx;
    c.top.cy = w->cy;
    c.top.visible = (w->style & WS_VISIBLE) && !w->destroying;
    c.top.title = w->text;
    c.top.override_redirect = !is_frame(w);
    if (w->dialog) {
      HWND owner = w->dialog->real_owner ? w->dialog->real_owner : w->owner;
      HWND t = owner ? top_level_of(owner) : 0;
      if (t != hwnd) c.top.transient_for = t;
    }
    push(std::move(c));
  }

  void window_gone(Lock&, HWND hwnd) override { push(Command{Command::gone, {}, hwnd, 0, 0, {}}); }

  void pointer_changed(Lock&) override {
    // Filled member by member: from the braced form GCC 12 takes the empty
    // title for one that may be used uninitialized (-Wmaybe-uninitialized).
    Command c;
    c.kind = Command::pointer;
    c.pointer_handle = state().pointer;
    if (c.pointer_handle > SPTR_PROGRAM) {
      // A resource pointer: its image is the arrow outline the rasteriser
      // draws for it, at the resource's size, with the resource's hot spot.
      POINTL size{sysvalue(SV_CXPOINTER), sysvalue(SV_CYPOINTER)};
      if (auto it = state().pointer_sizes.find(c.pointer_handle); it != state().pointer_sizes.end()) size = it->second;
      c.ptr_cx = std::clamp<LONG>(size.x, 1, 256);
      c.ptr_cy = std::clamp<LONG>(size.y, 1, 256);
      POINTL hot{c.ptr_cx / 2, c.ptr_cy / 2};
      if (auto it = state().pointer_hotspots.find(c.pointer_handle); it != state().pointer_hotspots.end())
        hot = it->second;
      c.ptr_xhot = std::clamp<LONG>(hot.x, 0, c.ptr_cx - 1);
      c.ptr_yhot = std::clamp<LONG>(hot.y, 0, c.ptr_cy - 1);
    }
    push(std::move(c));
  }

  bool settle() override {
    std::unique_lock<std::mutex> g(qlock_);
    uint64_t ticket = ++tickets_;
    commands_.push_back(Command{Command::settle, {}, 0, 0, ticket, {}});
    wake();
    settled_cv_.wait(g, [&] { return settled_ >= ticket; });
    bool work = work_reported_;
    work_reported_ = false;
    return work;
  }

  unsigned long native_id(HWND top) override {
    std::lock_guard<std::mutex> g(qlock_);
    auto it = ids_.find(top);
    return it == ids_.end() ? 0 : it->second;
  }

  void clipboard_put(const std::string& text) override {
    Command c{Command::clip_put, {}, 0, 0, 0, {}};
    c.text = text;
    push(std::move(c));
  }

  bool clipboard_fetch(std::string& text) override {
    std::unique_lock<std::mutex> g(qlock_);
    uint64_t ticket = ++tickets_;
    commands_.push_back(Command{Command::clip_fetch, {}, 0, 0, ticket, {}});
    wake();
    // Another client that does not answer within the time gives nothing.
    bool answered = fetched_cv_.wait_for(g, std::chrono::seconds(2), [&] { return fetched_ >= ticket; });
    if (!answered || fetched_ != ticket || !fetched_ok_) return false;
    text = cp850_text_of_utf8(fetched_text_);
    return true;
  }

  // ---- Backend: called with the GPI lock held; the recorder stays in the chain ----

  ULONG open(BracketKind kind, HWND hwnd, const RECTL& cause, SIZEL size, const std::string& label) override {
    ULONG serial = rec_.open(kind, hwnd, cause, size, label);
    if (hwnd && (kind == BracketKind::paint || kind == BracketKind::get_ps || kind == BracketKind::window_ps ||
                 kind == BracketKind::scroll))
      open_windows_[serial] = hwnd;
    return serial;
  }
  void draw(ULONG serial, const Op& op) override { rec_.draw(serial, op); }
  void close(ULONG serial) override {
    rec_.close(serial);
    auto it = open_windows_.find(serial);
    if (it == open_windows_.end()) return;
    HWND hwnd = it->second;
    open_windows_.erase(it);
    push(Command{Command::dirty, {}, hwnd, 0, 0, {}});
  }
  std::vector<uint32_t> window_pixels(const gpi::WindowTree& tree, LONG cx, LONG cy) override {
    return rec_.window_pixels(tree, cx, cy);
  }
  void window_destroyed(HWND hwnd) override { rec_.window_destroyed(hwnd); }

 private:
  void push(Command c) {
    std::lock_guard<std::mutex> g(qlock_);
    commands_.push_back(std::move(c));
    wake();
  }
  void wake() {
    char b = 1;
    if (wake_[1] >= 0) (void)!write(wake_[1], &b, 1);
  }

  // ---- The renderer thread ----

  void run() {
    {
      std::lock_guard<std::mutex> g(qlock_);
      renderer_id_ = std::this_thread::get_id();
    }
    int xfd = ConnectionNumber(dpy_);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(qlock_);
        if (stopping_) {
          stopped_ = true;
          settled_cv_.notify_all();
          return;
        }
      }
      if (!XPending(dpy_)) {
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, wake_[0] >= 0 ? 2 : 1, 1000);
        char buf[64];
        while (wake_[0] >= 0 && read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
      bool any = handle_events();
      std::deque<Command> cmds;
      {
        std::lock_guard<std::mutex> g(qlock_);
        cmds.swap(commands_);
      }
      uint64_t settle_ticket = 0;
      for (Command& c : cmds) {
        if (c.kind == Command::settle) {
          settle_ticket = c.ticket;
          continue;
        }
        any = true;
        apply(c);
      }
      repaint_dirty();
      follow_activation();
      if (settle_ticket) {
        XSync(dpy_, False);
        any |= handle_events();
        repaint_dirty();
        follow_activation();
        XSync(dpy_, False);
      }
      XFlush(dpy_);
      std::lock_guard<std::mutex> g(qlock_);
      if (any) work_ = true;
      if (settle_ticket) {
        work_reported_ = work_;
        work_ = false;
        settled_ = settle_ticket;
        settled_cv_.notify_all();
      }
    }
  }

  // X coordinates of a top-level window: y counts down from the screen's top.
  int x_top(const Top& t) const { return int(screen_cy_ - (t.y + t.cy)); }

  void apply(const Command& c) {
    switch (c.kind) {
      case Command::change: change(c.top); break;
      case Command::gone: gone(c.hwnd); break;
      case Command::dirty: dirty_.insert(c.hwnd); break;
      case Command::pointer: set_pointer(c); break;
      case Command::clip_put:
        clip_text_ = utf8_of_cp850_text(c.text);
        XSetSelectionOwner(dpy_, clipboard_, clip_window_, CurrentTime);
        clip_owned_ = XGetSelectionOwner(dpy_, clipboard_) == clip_window_;
        break;
      case Command::clip_fetch: fetch_selection(c.ticket); break;
      case Command::settle: break;
    }
  }

  void fetch_done(uint64_t ticket, bool ok, std::string text) {
    std::lock_guard<std::mutex> g(qlock_);
    fetched_ = ticket;
    fetched_ok_ = ok;
    fetched_text_ = std::move(text);
    fetched_cv_.notify_all();
  }

  void fetch_selection(uint64_t ticket) {
    ::Window owner = XGetSelectionOwner(dpy_, clipboard_);
    if (owner == None || owner == clip_window_) {
      fetch_done(ticket, false, "");
      return;
    }
    pending_fetch_ = ticket;
    XDeleteProperty(dpy_, clip_window_, incoming_);
    XConvertSelection(dpy_, clipboard_, utf8_string_, incoming_, clip_window_, CurrentTime);
  }

  // The answer to our request: the text in our property, or none.
  void selection_notify(const XSelectionEvent& e) {
    if (!pending_fetch_ || e.requestor != clip_window_ || e.selection != clipboard_) return;
    uint64_t ticket = pending_fetch_;
    pending_fetch_ = 0;
    if (e.property == None) {
      fetch_done(ticket, false, "");
      return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // At most 1 MiB; a larger text (sent in pieces) is not taken.
    int rc = XGetWindowProperty(dpy_, clip_window_, incoming_, 0, kMaxClipLongs, True, AnyPropertyType, &type,
                                &format, &count, &after, &data);
    bool ok = rc == Success && data && format == 8 && after == 0 && (type == utf8_string_ || type == XA_STRING);
    std::string text;
    if (ok) {
      text.assign(reinterpret_cast<const char*>(data), count);
      if (type == XA_STRING) {  // Latin-1
        std::string utf8;
        for (unsigned char ch : text) {
          if (ch < 0x80) {
            utf8 += char(ch);
          } else {
            utf8 += char(0xC0 | (ch >> 6));
            utf8 += char(0x80 | (ch & 0x3F));
          }
        }
        text = utf8;
      }
    }
    if (data) XFree(data);
    fetch_done(ticket, ok, std::move(text));
  }

  // Another client asks for our text.
  void selection_request(const XSelectionRequestEvent& e) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = e.display;
    reply.requestor = e.requestor;
    reply.selection = e.selection;
    reply.target = e.target;
    reply.time = e.time;
    reply.property = None;
    Atom property = e.property != None ? e.property : e.target;
    if (e.selection == clipboard_ && clip_owned_) {
      if (e.target == targets_) {
        Atom offered[] = {targets_, utf8_string_, XA_STRING};
        XChangeProperty(dpy_, e.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 3);
        reply.property = property;
      } else if (e.target == utf8_string_ || e.target == XA_STRING) {
        std::string out = clip_text_;
        if (e.target == XA_STRING) {  // Latin-1: what it cannot hold becomes '?'
          std::string latin;
          std::string page = cp850_text_of_utf8(clip_text_);
          for (unsigned char ch : page) {
            uint32_t u = unicode_of_cp850(ch);
            latin += u < 0x100 ? char(u) : '?';
          }
          // cp850_text_of_utf8 turned LF into CR LF; the selection keeps LF.
          out.clear();
          for (size_t i = 0; i < latin.size(); ++i)
            if (!(latin[i] == '\r' && i + 1 < latin.size() && latin[i + 1] == '\n')) out += latin[i];
        }
        XChangeProperty(dpy_, e.requestor, property, e.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(out.data()), int(out.size()));
        reply.property = property;
      }
    }
    XSendEvent(dpy_, e.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  }

  void change(const Top& t) {
    XWin& xw = wins_[t.hwnd];
    unsigned cx = unsigned(std::max<LONG>(1, t.cx)), cy = unsigned(std::max<LONG>(1, t.cy));
    if (!xw.id) {
      XSetWindowAttributes a{};
      a.override_redirect = t.override_redirect;
      a.background_pixmap = None;
      a.bit_gravity = NorthWestGravity;
      a.cursor = cursor_;
      a.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                     ButtonReleaseMask | PointerMotionMask | FocusChangeMask;
      unsigned long mask = CWOverrideRedirect | CWBackPixmap | CWBitGravity | CWEventMask | (cursor_ ? CWCursor : 0);
      xw.id = XCreateWindow(dpy_, root_, t.x, x_top(t), cx, cy, 0, depth_, InputOutput, visual_, mask, &a);
      XSetWMProtocols(dpy_, xw.id, &wm_delete_, 1);
      // Frames and dialogs draw their own decoration: ask the window manager for none.
      Atom hints = XInternAtom(dpy_, "_MOTIF_WM_HINTS", False);
      long mwm[5] = {2, 0, 0, 0, 0};
      XChangeProperty(dpy_, xw.id, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(mwm), 5);
      xw.surface = cairo_xlib_surface_create(dpy_, xw.id, visual_, int(cx), int(cy));
      by_id_[xw.id] = t.hwnd;
      std::lock_guard<std::mutex> g(qlock_);
      ids_[t.hwnd] = xw.id;
    }
    if (t.transient_for) {
      auto o = wins_.find(t.transient_for);
      if (o != wins_.end() && o->second.id) XSetTransientForHint(dpy_, xw.id, o->second.id);
    }
    if (t.title != xw.top.title || !xw.mapped) {
      std::string utf8 = utf8_of_cp850_text(t.title);
      XChangeProperty(dpy_, xw.id, net_wm_name_, utf8_string_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
      XStoreName(dpy_, xw.id, utf8.c_str());
    }
    if (t.x != xw.top.x || t.y != xw.top.y || t.cx != xw.top.cx || t.cy != xw.top.cy || !xw.mapped) {
      XMoveResizeWindow(dpy_, xw.id, t.x, x_top(t), cx, cy);
      cairo_xlib_surface_set_size(xw.surface, int(cx), int(cy));
      xw.shown.clear();
    }
    if (t.visible && !xw.mapped) {
      XMapRaised(dpy_, xw.id);
      xw.mapped = true;
    } else if (!t.visible && xw.mapped) {
      XUnmapWindow(dpy_, xw.id);
      xw.mapped = false;
      xw.viewable = false;
      if (focus_ == t.hwnd) focus_ = 0;
      xw.shown.clear();
    }
    xw.top = t;
    restack();
    if (xw.mapped) dirty_.insert(t.hwnd);
  }

  // The model's z-order of the desktop's children becomes the X stacking order.
  void restack() {
    std::vector<HWND> order;
    {
      Lock lk(state().lock);
      if (Window* d = find_window(HWND_DESKTOP)) order = d->children;  // top first
    }
    std::vector<::Window> ids;
    for (HWND h : order) {
      auto it = wins_.find(h);
      if (it != wins_.end() && it->second.mapped) ids.push_back(it->second.id);
    }
    if (ids.size() > 1) XRestackWindows(dpy_, ids.data(), int(ids.size()));
  }

  void gone(HWND hwnd) {
    auto it = wins_.find(hwnd);
    if (it == wins_.end()) return;
    if (it->second.surface) cairo_surface_destroy(it->second.surface);
    XDestroyWindow(dpy_, it->second.id);
    by_id_.erase(it->second.id);
    wins_.erase(it);
    if (focus_ == hwnd) focus_ = 0;
    dirty_.erase(hwnd);
    std::lock_guard<std::mutex> g(qlock_);
    ids_.erase(hwnd);
  }

  void set_pointer(const Command& c) {
    HPOINTER p = c.pointer_handle;
    if (p > SPTR_PROGRAM) {
      if (cursor_ && cursor_pointer_ == p) return;
      Cursor made = pixmap_cursor(c);
      if (!made) return;
      if (cursor_) XFreeCursor(dpy_, cursor_);
      cursor_ = made;
      cursor_shape_ = ~0u;  // no font cursor
    } else {
      unsigned shape = cursor_shape(p);
      if (shape == cursor_shape_ && cursor_) return;
      if (cursor_) XFreeCursor(dpy_, cursor_);
      cursor_ = XCreateFontCursor(dpy_, shape);
      cursor_shape_ = shape;
    }
    cursor_pointer_ = p;
    for (auto& [h, xw] : wins_) XDefineCursor(dpy_, xw.id, cursor_);
  }

  // The X cursor of a resource pointer: the rasteriser's arrow outline in its
  // square (left column, top row, the diagonal between), black on a mask of
  // the same pels.
  Cursor pixmap_cursor(const Command& c) {
    LONG cx = c.ptr_cx, cy = c.ptr_cy, stride = (cx + 7) / 8;
    std::vector<char> bits(size_t(stride * cy), 0);
    for (LONG row = 0; row < cy; ++row)
      for (LONG x = 0; x < cx; ++x)
        if (x == 0 || row == 0 || x == row) bits[size_t(row * stride + x / 8)] |= char(1 << (x % 8));
    Pixmap src = XCreateBitmapFromData(dpy_, root_, bits.data(), unsigned(cx), unsigned(cy));
    if (!src) return 0;
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xFFFF;
    Cursor made = XCreatePixmapCursor(dpy_, src, src, &black, &white, unsigned(c.ptr_xhot),
                                      unsigned(cy - 1 - c.ptr_yhot));
    XFreePixmap(dpy_, src);
    return made;
  }

  // Copies each changed top-level window's image from the rasteriser.
  void repaint_dirty() {
    if (dirty_.empty()) return;
    std::set<HWND> tops;
    {
      Lock lk(state().lock);
      for (HWND h : dirty_)
        if (HWND t = top_level_of(h)) tops.insert(t);
    }
    dirty_.clear();
    for (HWND t : tops) {
      auto it = wins_.find(t);
      if (it == wins_.end() || !it->second.mapped) continue;
      LONG cx = 0, cy = 0;
      if (!gpi::window_size(t, cx, cy) || cx <= 0 || cy <= 0) continue;
      gpi::WindowTree tree = gpi::window_tree(t);
      std::vector<uint32_t> px;
      {
        gpi::GLock g(gpi::gpi_lock());
        px = rec_.window_pixels(tree, cx, cy);
      }
      copy_changed(it->second, px, cx, cy);
    }
  }

  // Copies to X the bounding box of the pels that differ from what the window
  // last got, together with any area exposed since; all of it after a change
  // of size or a new map.
  void copy_changed(XWin& xw, std::vector<uint32_t>& px, LONG cx, LONG cy) {
    int x0 = int(cx), y0 = int(cy), x1 = 0, y1 = 0;
    if (xw.shown_cx != cx || xw.shown_cy != cy || xw.shown.size() != px.size()) {
      x0 = y0 = 0;
      x1 = int(cx);
      y1 = int(cy);
    } else {
      for (int y = 0; y < int(cy); ++y) {
        const uint32_t* a = px.data() + size_t(y) * size_t(cx);
        const uint32_t* b = xw.shown.data() + size_t(y) * size_t(cx);
        if (std::memcmp(a, b, size_t(cx) * 4) == 0) continue;
        int l = 0, r = int(cx);
        while (a[l] == b[l]) ++l;
        while (a[r - 1] == b[r - 1]) --r;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
        y0 = std::min(y0, y);
        y1 = y + 1;
      }
      if (xw.exp_x1 > xw.exp_x0 && xw.exp_y1 > xw.exp_y0) {
        x0 = std::min(x0, std::max(0, xw.exp_x0));
        y0 = std::min(y0, std::max(0, xw.exp_y0));
        x1 = std::max(x1, std::min(int(cx), xw.exp_x1));
        y1 = std::max(y1, std::min(int(cy), xw.exp_y1));
      }
    }
    xw.exp_x0 = xw.exp_y0 = xw.exp_x1 = xw.exp_y1 = 0;
    if (x1 > x0 && y1 > y0) {
      // An image of just the box, over the rasteriser's rows, keeps the upload to its size.
      unsigned char* data = reinterpret_cast<unsigned char*>(px.data() + size_t(y0) * size_t(cx) + size_t(x0));
      cairo_surface_t* img =
          cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, x1 - x0, y1 - y0, int(cx * 4));
      cairo_t* cr = cairo_create(xw.surface);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, img, x0, y0);
      cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
      cairo_fill(cr);
      cairo_destroy(cr);
      cairo_surface_flush(xw.surface);
      cairo_surface_destroy(img);
    }
    xw.shown.swap(px);
    xw.shown_cx = cx;
    xw.shown_cy = cy;
  }

  HWND hwnd_of(::Window id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? 0 : it->second;
  }

  // Handles every event the connection holds; true when there was one.
  bool handle_events() {
    bool any = false;
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      any = true;
      handle(e);
    }
    return any;
  }

  void handle(XEvent& e) {
    switch (e.type) {
      case Expose: expose(e.xexpose); break;
      case ButtonPress:
      case ButtonRelease: button(e.xbutton); break;
      case MotionNotify: motion(e.xmotion); break;
      case KeyPress:
      case KeyRelease: key(e.xkey); break;
      case ClientMessage: client_message(e.xclient); break;
      case ConfigureNotify: configured(e.xconfigure); break;
      case FocusIn: focused(e.xfocus); break;
      case MapNotify: viewable(e.xmap.window, true); break;
      case UnmapNotify: viewable(e.xunmap.window, false); break;
      case SelectionRequest: selection_request(e.xselectionrequest); break;
      case SelectionNotify: selection_notify(e.xselection); break;
      case SelectionClear:
        if (e.xselectionclear.selection == clipboard_) clip_owned_ = false;
        break;
      default: break;
    }
  }

  // Adds r (in hwnd's coordinates) to the update areas of the window and of
  // each child it covers.
  static void invalidate_area(Lock& lk, HWND hwnd, const RECTL& r) {
    Window* w = find_window(hwnd);
    if (!w) return;
    invalidate(lk, hwnd, false, &r);
    w = find_window(hwnd);
    if (!w) return;
    for (HWND c : std::vector<HWND>(w->children)) {
      Window* cw = find_window(c);
      if (!cw || !(cw->style & WS_VISIBLE)) continue;
      RECTL cr{std::max(r.xLeft - cw->x, LONG(0)), std::max(r.yBottom - cw->y, LONG(0)),
               std::min(r.xRight - cw->x, cw->cx), std::min(r.yTop - cw->y, cw->cy)};
      if (cr.xLeft < cr.xRight && cr.yBottom < cr.yTop) invalidate_area(lk, c, cr);
    }
  }

  void expose(const XExposeEvent& e) {
    HWND h = hwnd_of(e.window);
    if (!h) return;
    Lock lk(state().lock);
    Window* w = find_window(h);
    if (!w) return;
    RECTL r{e.x, w->cy - (e.y + e.height), e.x + e.width, w->cy - e.y};
    invalidate_area(lk, h, r);
    // X lost these pels: they are copied again even where the image is unchanged.
    auto it = wins_.find(h);
    if (it == wins_.end()) return;
    XWin& xw = it->second;
    int ex1 = e.x + e.width, ey1 = e.y + e.height;
    if (xw.exp_x1 > xw.exp_x0 && xw.exp_y1 > xw.exp_y0) {
      xw.exp_x0 = std::min(xw.exp_x0, e.x);
      xw.exp_y0 = std::min(xw.exp_y0, e.y);
      xw.exp_x1 = std::max(xw.exp_x1, ex1);
      xw.exp_y1 = std::max(xw.exp_y1, ey1);
    } else {
      xw.exp_x0 = e.x;
      xw.exp_y0 = e.y;
      xw.exp_x1 = ex1;
      xw.exp_y1 = ey1;
    }
    dirty_.insert(h);
  }

  // Desktop coordinates of a root-window point.
  POINTL desktop_point(int x_root, int y_root) const { return POINTL{x_root, screen_cy_ - 1 - y_root}; }

  void button(const XButtonEvent& e) {
    if (e.button == 4 || e.button == 5) {  // the wheel: one press per notch
      if (e.type != ButtonPress) return;
      Lock lk(state().lock);
      state().pointer_pos = desktop_point(e.x_root, e.y_root);
      input_wheel(lk, e.button == 4 ? -1 : 1);
      return;
    }
    if (e.button < 1 || e.button > 3) return;
    int b = int(e.button);
    // OS/2 numbers the right button 2 and the middle one 3.
    int pm_button = b == 1 ? 1 : b == 3 ? 2 : 3;
    ULONG base = pm_button == 1 ? WM_BUTTON1DOWN : pm_button == 2 ? WM_BUTTON2DOWN : WM_BUTTON3DOWN;
    POINTL p = desktop_point(e.x_root, e.y_root);
    Lock lk(state().lock);
    if (e.type == ButtonPress) {
      bool dbl = clicks_.down(pm_button, p.x, p.y, ULONG(e.time));
      pressed_ = input_button(lk, p.x, p.y, dbl ? base + 2 : base, false);
    } else if (pressed_ && find_window(pressed_)) {
      // The release goes where the press went, as the pointer is held there.
      LONG dx = 0, dy = 0;
      to_desktop(pressed_, dx, dy);
      state().pointer_pos = p;
      inject_input(lk, pressed_, base + 1, MPFROM2SHORT(p.x - dx, p.y - dy), MPFROM2SHORT(0, 0));
      pressed_ = 0;
    } else {
      input_button(lk, p.x, p.y, base + 1, false);
    }
  }

  void motion(const XMotionEvent& e) {
    POINTL p = desktop_point(e.x_root, e.y_root);
    Lock lk(state().lock);
    input_motion(lk, p.x, p.y, pressed_);
  }

  void key(XKeyEvent& e) {
    char buf[16];
    KeySym sym = 0;
    XLookupString(&e, buf, sizeof buf, &sym, nullptr);
    USHORT vk = vk_of_keysym(sym);
    USHORT chr = 0;
    if (uint32_t u = unicode_of_keysym(sym)) {
      int b = cp850_of_unicode(u);
      if (b > 0) chr = USHORT(b);
    }
    if (vk == VK_NEWLINE || vk == VK_ENTER) chr = '\r';
    if (!vk && !chr) return;  // a character outside the code page
    USHORT fs = KC_SCANCODE;
    if (vk) fs |= KC_VIRTUALKEY;
    if (chr) fs |= KC_CHAR;
    if (e.state & ShiftMask) fs |= KC_SHIFT;
    if (e.state & ControlMask) fs |= KC_CTRL;
    if (e.state & Mod1Mask) fs |= KC_ALT;
    if (e.type == KeyRelease) fs |= KC_KEYUP | KC_PREVDOWN;
    Lock lk(state().lock);
    input_key(lk, fs, UCHAR(e.keycode > 8 ? e.keycode - 8 : 0), chr, vk);
  }

  void client_message(const XClientMessageEvent& e) {
    if (e.message_type != wm_protocols_ || Atom(e.data.l[0]) != wm_delete_) return;
    HWND h = hwnd_of(e.window);
    if (!h) return;
    Lock lk(state().lock);
    post(lk, h, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  }

  void viewable(::Window id, bool on) {
    HWND h = hwnd_of(id);
    auto it = wins_.find(h);
    if (it == wins_.end()) return;
    it->second.viewable = on && it->second.mapped;
    if (!on && focus_ == h) focus_ = 0;
  }

  // The model's active window gets the X input focus, so keys reach it
  // wherever the pointer is: a window's keyboard input then goes to the
  // model's keyboard target, as the driver's does. Only a window the server
  // shows can take the focus; menus and lists (override-redirect) never do,
  // the frame they belong to keeps it.
  void follow_activation() {
    HWND active = 0;
    {
      Lock lk(state().lock);
      if (state().active && find_window(state().active)) active = top_level_of(state().active);
    }
    if (!active || active == focus_) return;
    auto it = wins_.find(active);
    if (it == wins_.end() || !it->second.viewable || it->second.top.override_redirect) return;
    focus_serial_ = NextRequest(dpy_);
    focus_xid_ = it->second.id;
    XSetInputFocus(dpy_, it->second.id, RevertToParent, CurrentTime);
    focus_ = active;
  }

  // A window manager that gave a window the focus: it becomes the active one.
  // What our own focus requests cause are echoes of the model's activation:
  // the latest one's, and anything from before it (an older echo must not
  // undo a newer activation).
  void focused(const XFocusChangeEvent& e) {
    if (e.mode != NotifyNormal || e.detail == NotifyPointer || e.detail == NotifyInferior) return;
    long since = long(e.serial - focus_serial_);
    if (focus_serial_ && (since < 0 || (since == 0 && e.window == focus_xid_))) return;
    HWND h = hwnd_of(e.window);
    if (!h) return;
    focus_ = h;
    Lock lk(state().lock);
    if (find_window(h)) activate_for_click(lk, h, false);
  }

  // A window manager that moved or sized a window: the model follows.
  void configured(const XConfigureEvent& e) {
    if (!e.send_event) return;  // our own request echoed
    HWND h = hwnd_of(e.window);
    if (!h) return;
    auto it = wins_.find(h);
    if (it == wins_.end()) return;
    LONG x = e.x, y = screen_cy_ - (e.y + e.height), cx = e.width, cy = e.height;
    const Top& t = it->second.top;
    if (x == t.x && y == t.y && cx == t.cx && cy == t.cy) return;
    Lock lk(state().lock);
    post_task(lk, h, [h, x, y, cx, cy](Lock& l) {
      set_window_pos(l, h, 0, x, y, cx, cy, SWP_MOVE | SWP_SIZE);
      return MRESULT(nullptr);
    });
  }

  Display* dpy_;
  Backend& rec_;
  LONG screen_cx_ = 0, screen_cy_ = 0;
  ::Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Atom wm_protocols_ = 0, wm_delete_ = 0, net_wm_name_ = 0, utf8_string_ = 0;
  Atom clipboard_ = 0, targets_ = 0, incoming_ = 0;
  ::Window clip_window_ = 0;
  static constexpr long kMaxClipLongs = 1 << 18;  // 1 MiB
  int wake_[2] = {-1, -1};

  // Guarded by qlock_.
  std::mutex qlock_;
  std::deque<Command> commands_;
  std::map<HWND, unsigned long> ids_;
  uint64_t tickets_ = 0, settled_ = 0;
  bool work_ = false, work_reported_ = false;
  bool stopping_ = false, stopped_ = false;  // the process is ending
  std::thread::id renderer_id_;
  std::condition_variable settled_cv_;
  uint64_t fetched_ = 0;
  bool fetched_ok_ = false;
  std::string fetched_text_;
  std::condition_variable fetched_cv_;

  // Guarded by the GPI lock.
  std::map<ULONG, HWND> open_windows_;

  // The renderer thread's own.
  std::map<HWND, XWin> wins_;
  std::map<::Window, HWND> by_id_;
  std::set<HWND> dirty_;
  Cursor cursor_ = 0;
  unsigned cursor_shape_ = 0;
  HPOINTER cursor_pointer_ = 0;
  DoubleClick clicks_;
  HWND pressed_ = 0;
  HWND focus_ = 0;                  // the window last given the X focus
  unsigned long focus_serial_ = 0;  // the request that gave it
  ::Window focus_xid_ = 0;          // and its X window
  std::string clip_text_;  // UTF-8, LF line ends
  bool clip_owned_ = false;
  uint64_t pending_fetch_ = 0;
};

}  // namespace

bool start_screen(std::string& error) {
  const char* name = std::getenv("DISPLAY");
  Display* dpy = XOpenDisplay(name);
  if (!dpy) {
    error = std::string("cannot open the X display \"") + (name ? name : "") + "\"";
    return false;
  }
  auto* s = new X11Screen(dpy);  // lives as long as the process
  {
    Lock lk(state().lock);
    state().sysvalues[SV_CXSCREEN] = s->screen_cx();
    state().sysvalues[SV_CYSCREEN] = s->screen_cy();
    if (Window* d = find_window(HWND_DESKTOP)) {
      d->cx = s->screen_cx();
      d->cy = s->screen_cy();
    }
    screen = s;
  }
  {
    gpi::GLock g(gpi::gpi_lock());
    gpi::set_backend(s);
  }
  s->start();
  return true;
}

}  // namespace pm::x11
