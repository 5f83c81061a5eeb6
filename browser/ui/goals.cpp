// Goal texts built from a window's query state: the List window's Search
// Database and Query Object goals, and the goals around browser-file paths.
// The relations, tails and filters are tables; the texts are requirements on
// the rule file.
#include <cstring>

#include "tvlload/load_goal.h"
#include "ui/ui.h"

namespace browser {
namespace {

// Maps a dialog id to goal text; find returns the text of the first matching id, or nullptr.
struct Named {
  int id;
  const char* text;
};

// The List window's search scopes, each naming a relation called with (ID,Name,QName,Kind).
const Named kSearchRelations[] = {
    {12288, "local_scopes"}, {12289, "class_scopes"}, {12290, "file_scopes"},
    {12291, "all_globals"},  {12292, "all_names"},
};

// Each kind and scope pair names the relation to call and the tail placed after its fixed
// arguments. The tail closes the call and may add conditions, and every tail in the table ends in
// a comma so the filters can follow it.
struct QueryRelation {
  int kind;
  int scope;
  const char* relation;
  const char* tail;
};

// Kinds run from 12498 (directory) to 12508 (macro) by kKindNames positions. The scope ids follow
// the List window's per-kind filter trees.
const QueryRelation kQueryRelations[] = {
    {12498, 12304, "directory_list", "),"},
    {12499, 12320, "file_declaration", ", direct),"},
    {12499, 12321, "file_declaration", ", _),"},
    {12499, 12322, "file_direct_includes", "),"},
    {12499, 12323, "file_direct_inclusions", "),"},
    {12499, 12324, "file_all_includes", "),"},
    {12499, 12325, "file_all_inclusions", "),"},
    {12499, 12326, "file_includes", "),"},
    {12499, 12327, "file_inclusions", "),"},
    {12500, 12336, "class_declaration", ",Access),"},
    {12500, 12337, "class_members", ",Mode,BaseAccess,MemAccess),Mode=immediate,"},
    {12500, 12338, "class_members", ",Mode,BaseAccess,MemAccess),"},
    {12500, 12339, "class_members",
     ",Mode,BaseAccess,MemAccess),(Mode=immediate;(Mode=base,BaseAccess=public)),MemAccess=public,"},
    {12500, 12340, "class_members",
     ",Mode,BaseAccess,MemAccess),(Mode=immediate;(Mode=base,(MemAccess=public;MemAccess=protected))),"},
    {12500, 12341, "class_members",
     ",Mode,BaseAccess,MemAccess),(Mode=immediate;Mode=base,(BaseAccess=public;BaseAccess=protected)),"
     "(MemAccess=public;MemAccess=protected),"},
    {12500, 12342, "class_friends", "),"},
    {12500, 12343, "class_friendships", "),"},
    {12500, 12344, "class_direct_base_classes", "),"},
    {12500, 12345, "class_direct_derived_classes", "),"},
    {12500, 12346, "class_all_base_classes", "),"},
    {12500, 12347, "class_all_derived_classes", "),"},
    {12500, 12348, "class_base_classes", "),"},
    {12500, 12349, "class_derived_classes", "),"},
    {12500, 12350, "class_implementation_file", "),"},
    {12500, 12351, "impacted_file", "),"},
    {12502, 12368, "class_template_instantiations", "),"},
    {12502, 12369, "impacted_file", "),"},
    {12501, 12384, "function_direct_calls", "),"},
    {12501, 12385, "function_direct_callers", "),"},
    {12501, 12386, "function_all_calls", "),"},
    {12501, 12387, "function_all_callers", "),"},
    {12501, 12388, "function_calls", "),"},
    {12501, 12389, "function_callers", "),"},
    {12501, 12390, "impacted_file", "),"},
    {12503, 12400, "function_template_instantiations", "),"},
    {12503, 12401, "impacted_file", "),"},
    {12505, 12416, "enumerators", "),"},
    {12505, 12417, "usage", "),"},
    {12505, 12418, "impacted_file", "),"},
    {12506, 12432, "usage", "),"},
    {12506, 12433, "impacted_file", "),"},
    {12504, 12448, "usage", "),"},
    {12504, 12449, "modifiers", "),"},
    {12504, 12450, "impacted_file", "),"},
    {12507, 12464, "usage", "),"},
    {12507, 12465, "impacted_file", "),"},
    {12508, 12480, "usage", "),"},
    {12508, 12481, "impacted_file", "),"},
};

// Kind names by id 12496 + position; positions 0 and 1 (<None>, No Filter) have none.
const char* const kKindNames[] = {nullptr,          nullptr,          "directory",  "file",
                                  "class",          "function",       "class_template", "function_template",
                                  "variable",       "enumeration_tag", "enumerator", "typedef",
                                  "macro"};
// Position 0 of kKindNames, so a category id minus this value is its table index.
constexpr int kFirstKind = 12496;

// 12512 and 12513 have no entry, so filters writes true for them.
const Named kAttributes[] = {
    {12514, "public(ID)"},
    {12515, "protected(ID)"},
    {12516, "private(ID)"},
    {12517, "friend(ID)"},
    {12518, "virtual(ID)"},
    {12519, "pure_virtual(ID)"},
    {12520, "(virtual(ID);pure_virtual(ID))"},
    {12521, "non-virtual(ID)"},
    {12522, "(constructor(ID);destructor(ID))"},
    {12523, "operator(ID)"},
    {12524, "inline(ID)"},
    {12525, "overload(ID)"},
    {12526, "extern_c(ID)"},
    {12527, "static(ID)"},
    {12528, "const(ID)"},
    {12529, "extern(ID)"},
    {12530, "(volatile(ID))"},
    {12531, "root(ID)"},
    {12532, "class(ID)"},
    {12533, "struct(ID)"},
    {12534, "(class(ID);struct(ID))"},
    {12535, "union(ID)"},
};

// The query dialog's first scope id of each kind, by kind position.
const int kScopeBase[] = {0, 0, 12304, 12320, 12336, 12384, 12368, 12400, 12448, 12416, 12432, 12464, 12480};

const char* find(const Named* table, std::size_t n, int id) {
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].id == id) return table[i].text;
  return nullptr;
}

// Returns the first entry for the pair, or nullptr when that dialog has no query for it.
const QueryRelation* find_relation(int kind, int scope) {
  for (const QueryRelation& r : kQueryRelations)
    if (r.kind == kind && r.scope == scope) return &r;
  return nullptr;
}

// "Kind=name" and the attribute goal, each "true" when it has none.
std::string filters(int category, int attribute) {
  // For example, category 12500 with attribute 12514 gives Kind=class,public(ID). 12497 with 12513
  // gives true,true, which lets every row through.
  const char* kind = category_name(category);
  const char* attr = find(kAttributes, std::size(kAttributes), attribute);
  return (kind ? std::string("Kind=") + kind : std::string("true")) + "," + (attr ? attr : "true");
}

// Accepts 1 to 11 ASCII digits and nothing else, so the id enters the goal text as a bare number.
bool is_object_id(const std::string& id) {
  if (id.empty() || id.size() > 11) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Ids below 12496 or past the table give nullptr, as do positions 0 and 1, whose entries are null.
const char* category_name(int category) {
  int i = category - kFirstKind;
  return i >= 0 && i < static_cast<int>(std::size(kKindNames)) ? kKindNames[i] : nullptr;
}

// Matching starts at index 2 because entries 0 and 1 are null and strcmp needs text. "class" is
// index 4, giving kind 12500 and scope base 12336. With no match or null text, it returns false
// and leaves both outputs unchanged.
bool set_object_kind(const char* kind_text, int& kind_id, int& scope_base) {
  if (!kind_text) return false;
  for (std::size_t i = 2; i < std::size(kKindNames); ++i) {
    if (std::strcmp(kKindNames[i], kind_text) == 0) {
      kind_id = kFirstKind + static_cast<int>(i);
      scope_base = kScopeBase[i];
      return true;
    }
  }
  return false;
}

// Scope 12291, category 12500 and attribute 12518 give
// eval_and_call((all_globals(ID,Name,QName,Kind),Kind=class,virtual(ID))). goal is written only
// when the scope is known.
bool list_search_goal(int scope, int category, int attribute, std::string& goal) {
  const char* relation = find(kSearchRelations, std::size(kSearchRelations), scope);
  if (!relation) return false;
  goal = std::string("eval_and_call((") + relation + "(ID,Name,QName,Kind)," + filters(category, attribute) + "))";
  return true;
}

bool list_query_goal(int kind, int scope, int levels, const std::string& object_id, int category, int attribute,
                     std::string& goal) {
  const QueryRelation* r = find_relation(kind, scope);
  // On failure, goal keeps its old contents.
  if (!r || !is_object_id(object_id)) return false;
  goal = std::string("eval_and_call((") + r->relation + "(";
  // -1 leaves the depth argument out, 0 is written as 10000, and any other value is written as it
  // is.
  if (levels != -1) goal += std::to_string(levels == 0 ? 10000 : levels) + ",";
  // Kind 12501, scope 12386, levels 0, object 42, category 12497 and attribute 12513 give
  // eval_and_call((function_all_calls(10000,42,ID,Name,QName,Kind),true,true)).
  goal += object_id + ",ID,Name,QName,Kind" + r->tail + filters(category, attribute) + "))";
  return true;
}

// ---- Graph window ----

namespace {

struct GraphKind {
  int scope;
  const char* prefix;  // R of R_top_root and R_downward
};
const GraphKind kGraphSearches[] = {
    {16384, "directory"}, {16385, "inherit"}, {16386, "program_structure"}, {16387, "include"}, {16388, "call"},
};

struct GraphQuery {
  int kind;
  int scope;
  const char* relation;
  const char* roots;  // a top-root relation, or none for the one-object roots goal
};
// Only the upward relations carry a top-root relation. Kinds and scopes follow graph_object_kind.
const GraphQuery kGraphQueries[] = {
    {16579, 16400, "directory_downward", nullptr},
    {16579, 16401, "program_structure_downward", nullptr},
    {16580, 16416, "include_downward", nullptr},
    {16580, 16417, "include_upward", "include_top_root"},
    {16580, 16418, "program_structure_downward", nullptr},
    {16581, 16432, "inherit_upward", "inherit_top_root"},
    {16581, 16433, "inherit_downward", nullptr},
    {16581, 16434, "program_structure_downward", nullptr},
    {16582, 16448, "call_downward", nullptr},
    {16582, 16449, "call_upward", "call_top_root"},
    {16582, 16450, "program_structure_downward", nullptr},
    {16583, 16464, "program_structure_downward", nullptr},
    {16584, 16480, "program_structure_downward", nullptr},
    {16585, 16496, "program_structure_downward", nullptr},
    {16586, 16512, "program_structure_downward", nullptr},
    {16587, 16528, "program_structure_downward", nullptr},
    {16588, 16544, "program_structure_downward", nullptr},
    {16589, 16560, "program_structure_downward", nullptr},
};

// Tests the first eight characters, so inherit_upward and inherit_downward both count.
bool is_inheritance(const char* relation) { return std::strncmp(relation, "inherit_", 8) == 0; }
// Inheritance relations return colour and style together as [Color|Style]. Other relations return
// one Color, which colour_tail then reuses as Style.
const char* colour_argument(const char* relation) { return is_inheritance(relation) ? "[Color|Style]" : "Color"; }
const char* colour_tail(const char* relation) { return is_inheritance(relation) ? "" : ",Style=Color"; }

// For example, include_top_root gives include_top_root(ID,Name,_),id_kind(ID,Kind).
std::string roots_of(const std::string& top_root) { return top_root + "(ID,Name,_),id_kind(ID,Kind)"; }

}  // namespace

// Scope 16387 gives
// include_top_root(ID,Name,_),include_downward(ID,10000,CID,CName,PID,PName,Color,Expand),id_kind(CID,CKind),id_kind(PID,PKind),Style=Color.
// It is paired with include_top_root's roots goal. An unknown scope leaves both outputs unchanged.
bool graph_search_goals(int scope, std::string& graph_goal, std::string& roots_goal) {
  for (const GraphKind& k : kGraphSearches) {
    if (k.scope != scope) continue;
    const std::string r = k.prefix;
    const std::string down = r + "_downward";
    graph_goal = r + "_top_root(ID,Name,_)," + down + "(ID,10000,CID,CName,PID,PName," + colour_argument(down.c_str()) +
                 ",Expand),id_kind(CID,CKind),id_kind(PID,PKind)" + colour_tail(down.c_str());
    roots_goal = roots_of(r + "_top_root");
    return true;
  }
  return false;
}

// Kind 16581, scope 16432 and object 7 give
// inherit_upward(7,10000,CID,CName,PID,PName,[Color|Style],Expand),id_kind(CID,CKind),id_kind(PID,PKind),ID=7,id(ID,Name).
// There is no Style tail in this case.
bool graph_query_goals(int kind, int scope, const std::string& object_id, std::string& graph_goal,
                       std::string& roots_goal, std::string& one_object_goal) {
  if (!is_object_id(object_id)) return false;
  for (const GraphQuery& q : kGraphQueries) {
    if (q.kind != kind || q.scope != scope) continue;
    graph_goal = std::string(q.relation) + "(" + object_id + ",10000,CID,CName,PID,PName," +
                 colour_argument(q.relation) + ",Expand),id_kind(CID,CKind),id_kind(PID,PKind),ID=" + object_id +
                 ",id(ID,Name)" + colour_tail(q.relation);
    one_object_goal = "ID=" + object_id + ",id(ID,Name),id_kind(ID,Kind)";
    // Upward queries take their roots from the top-root relation, and the rest use the queried
    // object alone as the root.
    roots_goal = q.roots ? roots_of(q.roots) : one_object_goal;
    return true;
  }
  return false;
}

// "function" is index 5, giving kind 16582 and scope base 16448, which matches kGraphQueries.
bool graph_object_kind(const char* kind_text, int& kind_id, int& scope_base) {
  if (!kind_text) return false;
  for (std::size_t i = 2; i < std::size(kKindNames); ++i) {
    if (std::strcmp(kKindNames[i], kind_text) == 0) {
      kind_id = 16576 + static_cast<int>(i) + 1;  // the graph table has the kinds at 3..13
      scope_base = 16400 + 16 * static_cast<int>(i - 2);
      return true;
    }
  }
  return false;
}

// ---- Text window ----

namespace {

struct Locate {
  int kind;
  int scope;
  const char* relation;
};
// Each relation is called with the object id and yields FileID,Path,Line,Col.
const Locate kLocates[] = {
    {20674, 20496, "locate_files"},    {20675, 20512, "locate_contents"}, {20675, 20513, "locate_used"},
    {20676, 20528, "locate_defined"},  {20676, 20529, "locate_declared"}, {20676, 20530, "locate_used"},
    {20678, 20544, "locate_defined"},  {20678, 20545, "locate_declared"}, {20678, 20546, "locate_used"},
    {20677, 20560, "locate_defined"},  {20677, 20561, "locate_declared"}, {20677, 20562, "locate_used"},
    {20679, 20576, "locate_defined"},  {20679, 20577, "locate_declared"}, {20679, 20578, "locate_used"},
    {20681, 20592, "locate_defined"},  {20681, 20593, "locate_used"},     {20682, 20608, "locate_defined"},
    {20682, 20609, "locate_used"},     {20680, 20624, "locate_defined"},  {20680, 20625, "locate_declared"},
    {20680, 20626, "locate_used"},     {20683, 20640, "locate_declared"}, {20683, 20641, "locate_used"},
    {20684, 20656, "locate_defined"},  {20684, 20657, "locate_used"},
};
// The first scope of each kind, by kind position (the Text window's table).
const int kTextScopeBase[] = {0, 0, 20496, 20512, 20528, 20560, 20544, 20576, 20624, 20592, 20608, 20640, 20656};

}  // namespace

// "variable" is index 8, giving kind 20680 and scope base 20624, which matches kLocates.
bool text_object_kind(const char* kind_text, int& kind_id, int& scope_base) {
  if (!kind_text) return false;
  for (std::size_t i = 2; i < std::size(kKindNames); ++i) {
    if (std::strcmp(kKindNames[i], kind_text) == 0) {
      kind_id = 20672 + static_cast<int>(i);
      scope_base = kTextScopeBase[i];
      return true;
    }
  }
  return false;
}

bool locate_search_goal(int scope, std::string& goal) {
  // 20480 is the only scope of the Text window's search tree, and its goal takes no object id.
  if (scope != 20480) return false;
  goal = "locate_all_files(FileID,Path,Line,Col)";
  return true;
}

bool locate_query_goal(int kind, int scope, const std::string& object_id, std::string& goal) {
  if (!is_object_id(object_id)) return false;
  for (const Locate& l : kLocates) {
    if (l.kind == kind && l.scope == scope) {
      // Kind 20677, scope 20561 and object 42 give locate_declared(42,FileID,Path,Line,Col).
      goal = std::string(l.relation) + "(" + object_id + ",FileID,Path,Line,Col)";
      return true;
    }
  }
  return false;
}

bool whatis_goal(const std::string& selection, long line, long column, const std::string& file_id,
                 std::string& goal) {
  // The file id must be digits, and line and column count from 1.
  if (!is_object_id(file_id) || line < 1 || column < 1) return false;
  // At most 50 characters; a double quote would end the string, so it
  // becomes a single quote, and a backslash could escape the closing quote.
  std::string text = selection.substr(0, 50);
  for (char& c : text)
    if (c == '"') c = '\'';
  // A backslash is rejected rather than escaped, so goal stays unchanged and the call returns
  // false.
  if (text.find('\\') != std::string::npos) return false;
  goal = "whatis(\"" + text + "\",Name," + std::to_string(line) + "," + std::to_string(column) + "," + file_id +
         ",ID,Type,Annotation)";
  return true;
}

// The three path goals differ only in the text wrapped around the path. Each prefix opens a single
// quote that its suffix closes, and the result is whatever tvl::make_path_goal returns.
bool load_file_goal(const std::string& path, std::string& goal) {
  return tvl::make_path_goal("sconsult('", path, "',RC)", goal);
}

bool unload_file_goal(const std::string& path, std::string& goal) {
  return tvl::make_path_goal("unload_tvl('", path, "')", goal);
}

bool consult_goal(const std::string& path, std::string& goal) { return tvl::make_path_goal("consult('", path, "')", goal); }

}  // namespace browser
