// The query dialogs' filter trees. Each tree is written as scopes, each with
// its categories, each with its attributes (the default first), and flattened
// into FilterNodes once.
#include <algorithm>
#include <map>

#include "ui/ui.h"

namespace browser {
namespace {

// Holds one category and the attribute ids offered under it. flatten makes the first entry the
// node's default and ORs every entry into the node's mask, so each id must lie within 32 of the
// tree's attribute base.
struct CategoryLayout {
  int category;
  std::vector<int> attributes;  // default first
};
// flatten reads the default category before it sorts this vector by id. Reordering the list here
// therefore changes only which category is the default.
struct ScopeLayout {
  int scope;
  std::vector<CategoryLayout> categories;  // default first
};
// The three bases are the lowest ids of each level, and bit() measures every id from its level's
// base. All ids of one level must fall in base..base+31 and be distinct. A repeated id sets one
// mask bit but counts twice in the child count.
struct TreeLayout {
  int scope_base, category_base, attribute_base;
  std::vector<ScopeLayout> scopes;  // default first
};

// Turns an id into its one-bit flag. For example, id 12514 with base 12512 gives 1 << 2 = 4. The
// offset must be 0..31 for the shift.
std::uint32_t bit(int id, int base) { return std::uint32_t{1} << (id - base); }

// The dialogs list choices lowest id first, so the nodes below a level follow
// id order; the default stays the one the layout names first.
FilterTree flatten(TreeLayout layout) {
  // Read before the sort, so the default is the scope the layout lists first even when its id is
  // not the lowest. In the List window's search tree that is 12292, which sorts last.
  const int default_scope = layout.scopes.front().scope;
  auto by_scope = [](const ScopeLayout &a, const ScopeLayout &b) { return a.scope < b.scope; };
  auto by_category = [](const CategoryLayout &a, const CategoryLayout &b) { return a.category < b.category; };
  std::sort(layout.scopes.begin(), layout.scopes.end(), by_scope);
  // Node 0 is the root over the scopes, and nodes 1..S hold each scope's categories in scope id
  // order. The attribute nodes follow, scope by scope and category by category. filter_node_index
  // relies on exactly this order.
  FilterTree tree{{}, layout.scope_base, layout.category_base, layout.attribute_base};
  FilterNode root{default_scope, static_cast<int>(layout.scopes.size()), 0};
  for (const ScopeLayout &s : layout.scopes) root.mask |= bit(s.scope, layout.scope_base);
  tree.nodes.push_back(root);
  for (ScopeLayout &s : layout.scopes) {
    // Built before this scope's categories are sorted, so the node's default stays the category
    // listed first.
    FilterNode n{s.categories.front().category, static_cast<int>(s.categories.size()), 0};
    for (const CategoryLayout &c : s.categories) n.mask |= bit(c.category, layout.category_base);
    tree.nodes.push_back(n);
    // Sorting after the node is pushed makes the second loop emit attribute nodes in category id
    // order. That is the order in which choice_at_position counts the category mask.
    std::sort(s.categories.begin(), s.categories.end(), by_category);
  }
  for (const ScopeLayout &s : layout.scopes) {
    for (const CategoryLayout &c : s.categories) {
      // Attributes stay unsorted: only the default depends on their order, and the mask records
      // the same set either way.
      FilterNode n{c.attributes.front(), static_cast<int>(c.attributes.size()), 0};
      for (int a : c.attributes) n.mask |= bit(a, layout.attribute_base);
      tree.nodes.push_back(n);
    }
  }
  return tree;
}

// ---- List window: categories 12496.., attributes 12512.. ----
enum : int {
  // Consecutive ids, so kNoCategory is bit 0 of a category mask and kMacro is bit 12.
  kNoCategory = 12496,
  kAnyKind,
  kDirectory,
  kFile,
  kClass,
  kFunction,
  kClassTemplate,
  kFunctionTemplate,
  kVariable,
  kEnumTag,
  kEnumerator,
  kTypedef,
  kMacro
};
enum : int {
  // Consecutive from 12512 up to kUnionKey at 12535, so every attribute fits in a 32-bit mask at
  // offsets 0..23.
  kNoAttribute = 12512,
  kAnyAttribute,
  kPublic,
  kProtected,
  kPrivate,
  kFriend,
  kVirtual,
  kPureVirtual,
  kAllVirtual,
  kNonVirtual,
  kCtorDtor,
  kOperator,
  kInline,
  kOverloaded,
  kExternC,
  kStatic,
  kConst,
  kExtern,
  kVolatile,
  kRoots,
  kClassKey,
  kStructKey,
  kClassOrStruct,
  kUnionKey
};

// The attributes that apply to each kind of row.
const std::vector<int> kClassAttributes = {kAnyAttribute, kClassKey, kStructKey, kClassOrStruct, kUnionKey,
                                           kRoots,        kPublic,   kProtected, kPrivate};
const std::vector<int> kFunctionAttributes = {kAnyAttribute, kPublic,     kProtected,  kPrivate,  kFriend,   kVirtual,
                                              kPureVirtual,  kAllVirtual, kNonVirtual, kCtorDtor, kOperator, kInline,
                                              kOverloaded,   kExternC,    kStatic,     kConst,    kExtern};
const std::vector<int> kVariableAttributes = {kAnyAttribute, kPublic, kProtected, kPrivate,
                                              kStatic,       kConst,  kExtern,    kVolatile};
const std::vector<int> kAccessAttributes = {kAnyAttribute, kPublic, kProtected, kPrivate};
// Categories with no attribute choice get this single entry, giving an attribute node with one
// child and mask 1.
const std::vector<int> kClosed = {kNoAttribute};

// Every open list starts with kAnyAttribute, which therefore becomes the default. kDirectory,
// kFile, kMacro and any other id not listed fall to the closed list.
CategoryLayout list_category(int category) {
  switch (category) {
    case kAnyKind:
      return {category, kAccessAttributes};
    case kClass:
      return {category, kClassAttributes};
    case kFunction:
      return {category, kFunctionAttributes};
    case kVariable:
      return {category, kVariableAttributes};
    case kClassTemplate:
    case kFunctionTemplate:
    case kEnumTag:
    case kEnumerator:
    case kTypedef:
      return {category, kAccessAttributes};
    default:
      return {category, kClosed};
  }
}

// Category sets by the kinds of row a relation gives.
enum RowKinds { names, members, files, directories, classes, functions, fixed };

// For example, directories yields three categories (any, directory, file) with kAnyKind as
// default, where kDirectory and kFile are closed. The switch lists no default case.
std::vector<CategoryLayout> list_categories(RowKinds rows) {
  std::vector<int> ids;
  switch (rows) {
    case names:
      ids = {kAnyKind,  kClass,   kFunction,   kClassTemplate, kFunctionTemplate,
             kVariable, kEnumTag, kEnumerator, kTypedef,       kMacro};
      break;
    case members:
      ids = {kAnyKind,  kClass,   kFunction,   kClassTemplate, kFunctionTemplate,
             kVariable, kEnumTag, kEnumerator, kTypedef};
      break;
    case directories:
      ids = {kAnyKind, kDirectory, kFile};
      break;
    // Relations that yield only classes or only functions offer no kind choice, just kAnyKind with
    // that kind's attributes.
    case classes:
      return {{kAnyKind, kClassAttributes}};
    case functions:
      return {{kAnyKind, kFunctionAttributes}};
    // Unfiltered rows still get one closed category, so the tree has a node at every level.
    case files:
    case fixed:
      return {{kNoCategory, kClosed}};
  }
  std::vector<CategoryLayout> out;
  for (int id : ids) out.push_back(list_category(id));
  return out;
}

struct ListScope {
  int scope;
  RowKinds rows;
};

// Each scope's categories come from its RowKinds, and the first scope in the list becomes the
// tree's default.
TreeLayout list_tree(int scope_base, std::initializer_list<ListScope> scopes) {
  TreeLayout t{scope_base, kNoCategory, kNoAttribute, {}};
  for (const ListScope &s : scopes) t.scopes.push_back({s.scope, list_categories(s.rows)});
  return t;
}

// ---- Graph window: categories 16576.., attributes 16592.. ----
enum : int { kGraphNone = 16576, kExpandAll, kCollapseAll };
enum : int { kGraphNoAttribute = 16592, kDerivedClasses, kIncludedFiles, kCalledFunctions, kGraphNoFilter };

// Both categories share the same attributes, and kExpandAll, listed first, is the default. Without
// a list, the only attribute is kGraphNoAttribute.
ScopeLayout graph_scope(int scope, std::vector<int> attributes = {kGraphNoAttribute}) {
  return {scope, {{kExpandAll, attributes}, {kCollapseAll, attributes}}};
}
// A scope with no choices: one category, kGraphNone, holding one attribute.
ScopeLayout graph_closed_scope(int scope) { return {scope, {{kGraphNone, {kGraphNoAttribute}}}}; }

TreeLayout graph_tree(int scope_base, std::vector<ScopeLayout> scopes) {
  return {scope_base, kGraphNone, kGraphNoAttribute, std::move(scopes)};
}

// ---- Text window: the trees end at the scope ----
TreeLayout text_tree(int scope_base, std::initializer_list<int> scopes) {
  // 20672 and 20688 are both the bases and the only category and attribute. Every node below the
  // root therefore has one child and mask 1.
  TreeLayout t{scope_base, 20672, 20688, {}};
  for (int s : scopes) t.scopes.push_back({s, {{20672, {20688}}}});
  return t;
}

using Trees = std::map<std::pair<QueryWindowKind, int>, FilterTree>;

// Keys pair a window with the queried object's kind id, or 0 for the window's search dialog. The
// List window reuses category ids such as kClass as kind ids.
Trees build_trees() {
  using W = QueryWindowKind;
  std::map<std::pair<W, int>, TreeLayout> specs;
  // List window.
  specs[{W::list, 0}] =
      list_tree(12288, {{12292, names}, {12288, names}, {12289, members}, {12290, names}, {12291, names}});
  specs[{W::list, kDirectory}] = list_tree(12304, {{12304, directories}});
  specs[{W::list, kFile}] = list_tree(12320, {{12320, names},
                                              {12321, names},
                                              {12322, files},
                                              {12323, files},
                                              {12324, files},
                                              {12325, files},
                                              {12326, files},
                                              {12327, files}});
  // 12337 is listed first and so is the default, although 12336 has the lower id and takes the
  // first node.
  specs[{W::list, kClass}] = list_tree(12336, {{12337, members},
                                               {12336, members},
                                               {12338, members},
                                               {12339, members},
                                               {12340, members},
                                               {12341, members},
                                               {12342, names},
                                               {12343, names},
                                               {12344, classes},
                                               {12345, classes},
                                               {12346, classes},
                                               {12347, classes},
                                               {12348, classes},
                                               {12349, classes},
                                               {12350, files},
                                               {12351, files}});
  specs[{W::list, kClassTemplate}] = list_tree(12368, {{12368, classes}, {12369, files}});
  specs[{W::list, kFunction}] = list_tree(12384, {{12384, functions},
                                                  {12385, functions},
                                                  {12386, functions},
                                                  {12387, functions},
                                                  {12388, functions},
                                                  {12389, functions},
                                                  {12390, files}});
  specs[{W::list, kFunctionTemplate}] = list_tree(12400, {{12400, functions}, {12401, files}});
  specs[{W::list, kEnumTag}] = list_tree(12416, {{12416, fixed}, {12417, functions}, {12418, files}});
  specs[{W::list, kEnumerator}] = list_tree(12432, {{12432, functions}, {12433, files}});
  specs[{W::list, kVariable}] = list_tree(12448, {{12448, functions}, {12449, fixed}, {12450, files}});
  specs[{W::list, kTypedef}] = list_tree(12464, {{12464, functions}, {12465, files}});
  specs[{W::list, kMacro}] = list_tree(12480, {{12480, functions}, {12481, files}});
  // Graph window.
  specs[{W::graph, 0}] = graph_tree(16384, {graph_scope(16385, {kDerivedClasses, kGraphNoFilter}), graph_scope(16384),
                                            graph_scope(16386), graph_scope(16387, {kIncludedFiles, kGraphNoFilter}),
                                            graph_scope(16388, {kCalledFunctions, kGraphNoFilter})});
  specs[{W::graph, 16579}] = graph_tree(16400, {graph_scope(16401), graph_scope(16400)});
  specs[{W::graph, 16580}] = graph_tree(16416, {graph_scope(16418), graph_scope(16416), graph_closed_scope(16417)});
  specs[{W::graph, 16581}] = graph_tree(16432, {graph_scope(16434), graph_closed_scope(16432), graph_scope(16433)});
  specs[{W::graph, 16582}] = graph_tree(16448, {graph_scope(16450), graph_scope(16448), graph_closed_scope(16449)});
  for (int kind = 16583; kind <= 16589; ++kind) {
    // Scopes lie 16 ids apart, so kind 16585 gives scope 16496. This matches the scope base
    // graph_object_kind gives for the same kind.
    int scope = 16464 + 16 * (kind - 16583);
    bool expands = kind == 16583 || kind == 16584 || kind == 16586;  // the templates and enumeration tags
    specs[{W::graph, kind}] = graph_tree(scope, {expands ? graph_scope(scope) : graph_closed_scope(scope)});
  }
  // Text window.
  specs[{W::text, 0}] = text_tree(20480, {20480});
  specs[{W::text, 20674}] = text_tree(20496, {20496});
  specs[{W::text, 20675}] = text_tree(20512, {20512, 20513});
  specs[{W::text, 20676}] = text_tree(20528, {20528, 20529, 20530});
  specs[{W::text, 20677}] = text_tree(20560, {20560, 20561, 20562});
  specs[{W::text, 20678}] = text_tree(20544, {20544, 20545, 20546});
  specs[{W::text, 20679}] = text_tree(20576, {20576, 20577, 20578});
  specs[{W::text, 20680}] = text_tree(20624, {20624, 20625, 20626});
  specs[{W::text, 20681}] = text_tree(20592, {20592, 20593});
  specs[{W::text, 20682}] = text_tree(20608, {20608, 20609});
  specs[{W::text, 20683}] = text_tree(20640, {20640, 20641});
  specs[{W::text, 20684}] = text_tree(20656, {20656, 20657});
  Trees trees;
  // Each layout is flattened exactly once, and the map orders the trees by window, then kind id.
  for (const auto &[key, layout] : specs) trees.emplace(key, flatten(layout));
  return trees;
}

}  // namespace

// The trees are built on the first call and kept in a function-local static, so the returned
// pointer stays valid for the rest of the program. A window and kind pair with no tree gives
// nullptr.
const FilterTree *filter_tree(QueryWindowKind window, int kind_id) {
  static const Trees trees = build_trees();
  auto it = trees.find({window, kind_id});
  return it == trees.end() ? nullptr : &it->second;
}

// Adds start to the child counts of the first count nodes. With count s and start c this gives the
// attribute node of the c-th category of the s-th scope. In a Text tree of three one-category
// scopes, s=2 and c=1 give 3+1+1 = node 5.
int filter_node_index(const FilterTree &tree, int count, int start) {
  // Checking count against the size keeps the loop's reads inside the node list.
  if (count < 0 || start < 0 || static_cast<std::size_t>(count) > tree.nodes.size()) return -1;
  long index = start;
  for (int i = 0; i < count; ++i) index += tree.nodes[i].child_count;
  return index < static_cast<long>(tree.nodes.size()) ? static_cast<int>(index) : -1;
}

// Returns id's 1-based rank among the mask's set bits, counted from the lowest, or 0 when id is
// outside the 32 bits or not in the mask. With mask 0b100101, id base+5 has two set bits below it
// and gives 3.
int choice_position(int id, int base, std::uint32_t mask) {
  int b = id - base;
  if (b < 0 || b >= 32 || !(mask >> b & 1)) return 0;
  int below = 0;
  for (int i = 0; i < b; ++i) below += mask >> i & 1;
  return below + 1;
}

// The inverse of choice_position: it counts n down at each set bit while walking upward. Mask
// 0b100101 with n=2 gives base+2, and n above the bit count gives -1.
int choice_at_position(std::uint32_t mask, int n, int base) {
  if (n < 1) return -1;
  for (int i = 0; i < 32; ++i)
    if ((mask >> i & 1) && --n == 0) return base + i;
  return -1;
}

// Lists every scope, category and attribute triple the tree offers, in id order at each level.
// Mask positions match node positions because flatten pushed nodes in the same id order the masks
// count in.
std::vector<FilterPath> filter_paths(const FilterTree &tree) {
  std::vector<FilterPath> paths;
  const FilterNode &root = tree.nodes[0];
  for (int s = 1; s <= root.child_count; ++s) {
    int scope = choice_at_position(root.mask, s, tree.scope_base);
    const FilterNode &categories = tree.nodes[s];
    for (int c = 1; c <= categories.child_count; ++c) {
      int category = choice_at_position(categories.mask, c, tree.category_base);
      int at = filter_node_index(tree, s, c);
      // A -1 from filter_node_index skips that category instead of reading outside the node list.
      if (at < 0) continue;
      const FilterNode &attributes = tree.nodes[at];
      for (int a = 1; a <= attributes.child_count; ++a)
        paths.push_back({scope, category, choice_at_position(attributes.mask, a, tree.attribute_base)});
    }
  }
  return paths;
}

}  // namespace browser
