// vorndaleq: loads and builds a trace's call graph as VORNDALE does and
// prints, as text, what VORNDALE draws.
//
//   vorndaleq TRACE.TRC [--threads 1,3] [--step -1|+1] [--callers NAME | --callees NAME]
//
// The builder thread loads the trace and fills a graph window (class
// "VolmWindow") that sits in a headless frame of the main thread; the main
// thread posts the requests and receives the replies at the frame's client.
// Printed: per thread the call lists with counts, per procedure its
// inclusive and own ticks per thread, the root and the levels, and the nodes
// and arcs as the graph window holds them. Messages go to standard error;
// the exit code is the load's result (2 for a bad command line).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "callgraph.h"
#include "os2/dos_misc.h"
#include "os2/dos_thread.h"

namespace {

using namespace vorndale;

// Load messages go to standard error, labelled "error" for type 4 and "warning" for any other
// type; a newline is added when the text lacks one, so even an empty message ends its line.
class StderrMessages final : public LoadMessages {
 public:
  void show(int type, const std::string& text) override {
    std::fprintf(stderr, "vorndaleq: %s: %s", type == 4 ? "error" : "warning", text.c_str());
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  }
};

// The answer to the request in flight, written by client_proc on the main thread; seen ends the
// wait in run, code echoes the request code and result is the builder's result.
struct Reply {
  bool seen = false;
  ULONG code = 0;
  LONG result = 0;
};
Reply g_reply;

// A kBuilderRequest arriving at the client is a reply, mp1 its code and mp2 its result;
// kTraceLoaded is answered without default processing.
MRESULT EXPENTRY client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == kBuilderRequest) {
    g_reply = {true, ULONG(LONGFROMMP(mp1)), LONG(LONGFROMMP(mp2))};
    return nullptr;
  }
  if (msg == kTraceLoaded) return nullptr;
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

int usage() {
  std::fprintf(stderr,
               "usage: vorndaleq TRACE.TRC [--threads 1,3] [--step -1|+1] [--callers NAME | --callees NAME]\n");
  return 2;
}

// Valid ids run from 0 to procedure_count inclusive; a larger id or a procedure without a name
// prints as "?".
const char* name_of(const TraceData& d, unsigned id) {
  const char* n = id <= d.procedure_count ? d.procedures[id].name : nullptr;
  return n ? n : "?";
}

void print(const TraceData& d, const GraphBuilder& b, HWND graph) {
  std::printf("trace %s\n", d.file_name.c_str());
  // Bit t of the mask is thread t+1, so 0b101 gives "1,3"; an empty mask gives "none".
  auto threads = [](unsigned mask) {
    std::string s;
    for (int t = 0; t < kThreads; ++t)
      if (mask >> t & 1) s += (s.empty() ? "" : ",") + std::to_string(t + 1);
    return s.empty() ? std::string("none") : s;
  };
  std::printf("threads present %s selected %s\n", threads(d.threads_present).c_str(),
              threads(d.threads_selected).c_str());
  for (int t = 0; t < kThreads; ++t) {
    bool any = false;
    for (unsigned id = 0; id <= d.procedure_count; ++id) {
      const ProcedureRecord& p = d.procedures[id];
      // Thread t's entries of a procedure's call list lie from list_at[t] up to list_at[t+1]; the
      // heading comes before the first entry, so a thread with no calls prints nothing.
      for (std::uint32_t e = p.list_at[t]; e < p.list_at[t + 1]; ++e) {
        if (!any) std::printf("thread %d calls\n", t + 1);
        any = true;
        std::printf("  %s -> %s %u\n", name_of(d, id), name_of(d, d.callee(e)), d.count(e));
      }
    }
  }
  std::printf("procedures\n");
  for (unsigned id = 0; id <= d.procedure_count; ++id) {
    const ProcedureRecord& p = d.procedures[id];
    if (!p.name) continue;
    const char* module = p.module <= d.module_count && d.module_names[p.module] ? d.module_names[p.module] : "-";
    std::printf("  %u %s module %u %s level %u%s\n", id, p.name, p.module, module, p.level,
                p.on_graph ? "" : " not on the graph");
    for (int t = 0; t < kThreads; ++t)
      if (p.inclusive_time[t] || p.own_time[t])
        std::printf("    thread %d inclusive %u own %u\n", t + 1, p.inclusive_time[t], p.own_time[t]);
  }
  for (int t = 0; t < kThreads; ++t)
    if (d.own_totals[t]) std::printf("total own thread %d %u\n", t + 1, d.own_totals[t]);
  const char* root = "none";
  // The last procedure on the graph whose node is the builder's root node names the root; with
  // none it stays "none".
  for (unsigned id = 0; id <= d.procedure_count; ++id)
    if (d.procedures[id].on_graph && d.procedures[id].node == b.root_node) root = name_of(d, id);
  std::printf("root %s\nlevels max %d limit %d, %d laid out\n", root, b.max_level, b.level_limit, b.level_count);
  std::printf("graph\n");
  // The first call, with no buffer, gives the text's length n; the second fills n+1 bytes, the
  // extra one for the terminator, which resize then drops.
  const ULONG n = volmDescribe(graph, nullptr, 0);
  std::string text(n + 1, '\0');
  volmDescribe(graph, text.data(), n + 1);
  text.resize(n);
  std::fputs(text.c_str(), stdout);
}

// Reads comma-separated thread numbers 1 to 16 into a mask, bit t-1 for thread t, so "1,3" gives
// 5. An empty list, a non-number, a number out of range or any other character after a number
// fails; a trailing comma is accepted.
bool parse_threads(const char* s, std::uint16_t& mask) {
  mask = 0;
  while (*s) {
    char* end = nullptr;
    const long t = std::strtol(s, &end, 10);
    if (end == s || t < 1 || t > 16) return false;
    mask |= std::uint16_t(1u << (t - 1));
    s = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return false;
  }
  return mask != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  std::uint16_t threads = 0;
  int step = 0;
  const char* view_name = nullptr;
  ULONG view_code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      if (!parse_threads(argv[++i], threads)) return usage();
    } else if (a == "--step" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v != "-1" && v != "+1" && v != "1") return usage();
      step = v == "-1" ? -1 : 1;
    } else if ((a == "--callers" || a == "--callees") && i + 1 < argc && !view_name) {
      view_name = argv[++i];
      view_code = a == "--callers" ? kBuildCallers : kBuildCallees;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage();
    } else if (!file) {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (!file) return usage();

  const HAB hab = WinInitialize(0);
  const HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (!hab || !hmq || volmRegister(hab, 0) != 0 ||
      !WinRegisterClass(hab, "VorndaleqClient", client_proc, CS_SIZEREDRAW, 0)) {
    std::fprintf(stderr, "vorndaleq: the window system could not be started\n");
    return 6;
  }
  // The frame's style is 0 and the position call has no SWP_SHOW, so it is not made visible.
  ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
  HWND client = 0;
  const HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "VorndaleqClient", kTitlePrefix, 0, 0, 0, &client);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 800, 600, SWP_SIZE | SWP_MOVE);
  const HWND graph =
      WinCreateWindow(client, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 780, 560, client, HWND_TOP, 1, nullptr, nullptr);
  if (!frame || !client || !graph) {
    std::fprintf(stderr, "vorndaleq: the graph window could not be created\n");
    return 6;
  }

  // The data, messages and builder live in main's frame and are used by the builder thread; main
  // waits for that thread before returning.
  TraceData data;
  StderrMessages messages;
  GraphBuilder builder;
  builder.data = &data;
  builder.messages = &messages;
  BuilderStart start;
  start.builder = &builder;
  TID tid = 0;
  // The builder thread gets a 1 MiB stack; main waits on the started event, and a null start.queue
  // afterwards still counts as a failed start.
  if (DosCreateEventSem(nullptr, &start.started, 0, FALSE) != 0 ||
      DosCreateThread(&tid, builder_thread, reinterpret_cast<ULONG_PTR>(&start), CREATE_READY, 1 << 20) != 0 ||
      DosWaitEventSem(start.started, SEM_INDEFINITE_WAIT) != 0 || !start.queue) {
    std::fprintf(stderr, "vorndaleq: the builder thread did not start\n");
    return 6;
  }
  // One request at a time: post it, then handle messages until its reply.
  auto run = [&](ULONG code, LONG request_step, ULONG node) {
    // The request is deleted here only when the post fails, since then the builder never receives
    // it.
    auto* r = new BuilderRequest;
    r->graph = graph;
    r->step = request_step;
    r->node = node;
    if (code == kBuildLoad) r->file_name = file;
    // Clearing the reply first keeps an earlier reply's seen flag from ending this wait at once;
    // dispatching runs client_proc, which sets it.
    g_reply = {};
    if (!WinPostQueueMsg(start.queue, kBuilderRequest, MPFROMLONG(code), MPFROMP(r))) {
      delete r;
      return -1L;
    }
    QMSG q;
    while (!g_reply.seen && WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    return long(g_reply.result);
  };
  // The load's result is the exit code; later requests run only after a successful load, and their
  // results are not checked.
  int result = int(run(kBuildLoad, 0, 0));
  if (result == 0 && threads) {
    data.threads_selected = threads;
    run(kBuildThreads, 0, 0);
  }
  if (result == 0 && step) run(kBuildLevelStep, step, 0);
  if (result == 0 && view_name) {
    // The node is looked up by name with a direct message to the graph window; 0 means no such
    // node, reported without changing the exit code.
    const ULONG node = LONGFROMMR(WinSendMsg(graph, VM_FINDKEY, 0, MPFROMP(const_cast<char*>(view_name))));
    if (!node) {
      std::fprintf(stderr, "vorndaleq: no node %s on the graph\n", view_name);
    } else {
      run(view_code, 0, node);
    }
  }
  if (result == 0) print(data, builder, graph);
  // WM_QUIT ends the builder's message loop; its thread is awaited before its semaphore, windows
  // and queue go away.
  WinPostQueueMsg(start.queue, WM_QUIT, nullptr, nullptr);
  DosWaitThread(&tid, DCWW_WAIT);
  DosCloseEventSem(start.started);
  WinDestroyWindow(frame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return result;
}
