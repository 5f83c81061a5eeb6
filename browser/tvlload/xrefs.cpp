// Cross-reference processing: the range scan, pass A (object facts and
// relation facts) and pass B (location facts).
#include "tvlload/objects.h"

namespace tvl {
namespace {

using S = LoadStatistics;

Term* truth(bool b) { return atom(b ? "true" : "false"); }
Term* no_specifier() { return atom("no_specifier"); }

// Bits 4–7 of the flags select the specifier; 0 and 9–15 give no_specifier.
Term* storage_class(std::uint32_t flags) {
  static const char* const kNames[16] = {nullptr, "extern", "static", "auto", "register", "auto",
                                         "extern_c", "constructor", "destructor"};
  const char* n = kNames[(flags >> 4) & 0xF];
  return n ? atom(n) : no_specifier();
}

// Bits 8–9; value 0 gives no_specifier.
Term* access(std::uint32_t flags) {
  switch ((flags >> 8) & 3) {
    case 1: return atom("private");
    case 2: return atom("protected");
    case 3: return atom("public");
    default: return no_specifier();
  }
}

// Bits 14–15; values 0 and 2 give no_specifier.
Term* virtuality(std::uint32_t flags) {
  switch ((flags >> 14) & 3) {
    case 1: return atom("virtual");
    case 3: return atom("pure_virtual");
    default: return no_specifier();
  }
}

// When both bits are set, override wins.
Term* override_of(std::uint32_t flags) {
  if (flags & 0x10000) return atom("override");
  if (flags & 0x20000) return atom("compiler_generated");
  return no_specifier();
}

// Bits 8–9 of the type word; value 3 yields "*error*".
Term* base_access(std::uint16_t type_word) {
  static const char* const kNames[4] = {"private", "protected", "public", "*error*"};
  return atom(kNames[(type_word >> 8) & 3]);
}

// run's order is required. scan_range gives every cross-reference its file, scope_link, block ids
// and done marks; pass_a then asserts object facts and sets object ids; pass_b reads those ids for
// scopes. done: 0 pending, 1 emitted, 2 skipped. decision: 0 undecided, 1 kept, 2 excluded.
class Processor {
 public:
  explicit Processor(UnitState& u) : u_(u), unit_(u.unit) {}

  void run() {
    for (const TvlRangeRecord& r : unit_.ranges) scan_range(r);
    for (std::uint32_t i = 0; i < unit_.header.n_xref; ++i) pass_a(i);
    for (std::uint32_t i = 0; i < unit_.header.n_xref; ++i) pass_b(i);
  }

 private:
  Term* id_term(std::uint32_t object) { return integer(object_id_of(u_, object)); }
  Term* file_id(std::uint32_t x) {
    FileRecord* f = u_.file_of(x);
    return integer(f ? f->id : -1);
  }
  // Cast to int32, so a line above 2^31-1 becomes negative.
  Term* line(std::uint32_t x) { return integer(static_cast<std::int32_t>(unit_.xrefs[x].line)); }
  Term* column(std::uint32_t x) { return integer(unit_.xrefs[x].column); }
  std::uint8_t& decision(std::uint32_t object) { return u_.objects[object].decision; }
  bool has_xref(std::uint32_t x) const { return x < unit_.header.n_xref; }

  void fact(S::Counter c, const char* name, std::initializer_list<Term*> args) {
    ++u_.stats[c];
    assert_fact(name, args);
  }

  // Records an object fact for the file of cross-reference `at`: true when
  // the fact was new and has been asserted.
  template <class Make>
  bool record(std::uint32_t at, std::int32_t id, RefcKind k, S::Counter c, Make make) {
    // The id goes to the file's list on every call, repeats included. Only the first call for an
    // id sets the kind, counts and asserts. Example: a second definition of the same function
    // returns false with a count of 2.
    if (FileRecord* f = u_.file_of(at)) f->obj_ids.push_back(id);
    RefcEntry& r = refc(id);
    if (r.count++ != 0) return false;
    r.kind = k;
    ++u_.stats[c];
    make();
    return true;
  }

  // The parent xref is a. With no parent, or a block parent (type 9), the block gets its own id.
  // With a 2, 3, 11, 12 or 13 parent, scope lookups go to that parent instead. Any other parent
  // keeps scope_link = j. kNone fails has_xref, so pt becomes -1.
  void block_link(std::uint32_t j) {
    std::uint32_t p = unit_.xrefs[j].a;
    int pt = has_xref(p) ? unit_.xrefs[p].type() : -1;
    if (p == kNone || pt == 9) {
      set_fresh(j);
    } else if (pt == 2 || pt == 3 || pt == 11 || pt == 12 || pt == 13) {
      u_.xrefs[j].scope_link = p;
    }
  }

  void set_fresh(std::uint32_t j) {
    u_.xrefs[j].id = fresh_id();
    u_.xrefs[j].has_id = true;
  }

  // On lines the line table already counts as loaded (or in an excluded file), definitions and
  // declarations only decide their object and are marked done = 2, so they emit nothing again.
  // Blocks are still linked, and type 10 stays pending.
  void scan_range(const TvlRangeRecord& r) {
    FileRecord* f = u_.files[r.file].record;
    LineTable* lines = f->lines.get();
    // An excluded file's cross-references are all old, also on lines its
    // line table (made for a shorter earlier version) does not count.
    bool excluded = u_.files[r.file].excluded;
    for (std::uint32_t k = 0; k < r.xref_count; ++k) {
      std::uint32_t j = r.first_xref + k;
      XrefEntry& xe = u_.xrefs[j];
      const TvlXrefRecord& x = unit_.xrefs[j];
      xe.file = r.file;
      xe.scope_link = j;
      bool old = excluded || (lines && lines->loaded(x.line));
      int t = x.type();
      if (old) {
        switch (t) {
          case 2: u_.objects[x.a].def_xref = j; decide_object(x.a, x.b); xe.done = 2; break;
          case 3: u_.objects[x.a].def_xref = j; decide_object(x.a, x.c); xe.done = 2; break;
          case 4: decide_object(x.a, x.b); xe.done = 2; break;
          case 7: decide_object(x.a, kNone); xe.done = 2; break;
          case 9: block_link(j); break;
          case 10: break;
          default: xe.done = 2;
        }
      } else {
        switch (t) {
          case 2: case 3: u_.objects[x.a].def_xref = j; break;
          case 9: block_link(j); break;
          case 11: case 12: case 13: set_fresh(j); break;
          default: break;
        }
      }
    }
    // Marked only after the whole range, so a later range of the same file in this unit sees these
    // lines as old.
    if (lines && !excluded) lines->mark(r.first_line, r.last_line);
  }

  // Decision for an object met in lines already loaded.
  void decide_object(std::uint32_t x, std::uint32_t scope) {
    // Scope option 0 keeps every variable; 1 keeps only those with no enclosing object and no
    // scope; 3 keeps enclosed ones or those with no scope; any other value excludes them. Example:
    // with option 1, a variable inside a function (scope set) gets 2.
    std::uint8_t& d = decision(x);
    if (d != 0) return;
    const OptionState& o = state().options;
    switch (kind(u_, x)) {
      case kVariable: {
        bool e_none = enclosing(u_, x) == kNone;
        bool s_none = scope == kNone;
        bool kept = o.scope == 0 || (o.scope == 1 && e_none && s_none) || (o.scope == 3 && (!e_none || s_none));
        if (!kept) d = 2;
        break;
      }
      case kEnumTag: case kEnumerator: if (o.switch_e) d = 2; break;
      case kMacro: if (o.switch_m) d = 2; break;
      case kTypedef: if (o.switch_d) d = 2; break;
      default: break;
    }
    if (d == 0) d = 1;
  }

  bool variable_kept(std::uint32_t x, std::uint32_t scope) {
    int s = state().options.scope;
    // Same rule as decide_object, but tested on class membership instead of on having an enclosing
    // object.
    bool in_class = is_class_object(u_, enclosing(u_, x));
    bool s_none = scope == kNone;
    return s == 0 || (s == 1 && !in_class && s_none) || (s == 3 && (in_class || s_none));
  }

  void member(std::uint32_t x, bool is_new) {
    std::uint32_t e = enclosing(u_, x);
    if (!is_new || !is_class_object(u_, e)) return;
    const TvlObjectRecord& o = unit_.objects[x];
    fact(S::member, "pd_member",
         {id_term(e), id_term(x), access(o.flags), integer(static_cast<std::int32_t>(o.number))});
  }

  // pd_instantiated(I, T): never when I is excluded or T is no template.
  bool instantiated(std::uint32_t inst, std::uint32_t templ) {
    // Returns whether the fact was asserted.
    if (decision(inst) == 2 || !is_template_object(u_, templ)) return false;
    fact(S::instantiated, "pd_instantiated", {id_term(inst), id_term(templ)});
    return true;
  }

  bool record_function(std::uint32_t at, std::uint32_t x) {
    const TvlObjectRecord& o = unit_.objects[x];
    std::int32_t id = object_id_of(u_, x);
    std::string n = name(u_, x);
    // A function counts as an operator on flag bit 31 or a name starting with "operator " (9
    // bytes, space included).
    bool op = (o.flags & 0x80000000u) || n.compare(0, 9, "operator ") == 0;
    return record(at, id, kRefFunction, S::function, [&] {
      assert_fact("pd_function", {integer(id), atom(qualified_name(u_, x)), atom(type_text(u_, x)),
                                  storage_class(o.flags), truth(o.flags & 0x800), truth(o.flags & 0x1000),
                                  truth(o.flags & 0x2000), truth(op), virtuality(o.flags), override_of(o.flags),
                                  truth(o.flags & 0x400)});
    });
  }

  void function_instance(std::uint32_t at, std::uint32_t x) {
    bool is_new = record_function(at, x);
    if (!is_new) return;
    std::uint32_t e = enclosing(u_, x);
    if (is_class_object(u_, e)) {
      member(x, true);
      std::uint32_t next = x + 1;
      // Inside a class, the template is the enclosing object of the next object; once that fact is
      // asserted, that next object is excluded.
      if (next < unit_.header.n_object && instantiated(x, enclosing(u_, next))) decision(next) = 2;
    } else if (is_template_object(u_, e)) {
      instantiated(x, e);
    } else if (has_xref(at + 1) && unit_.xrefs[at + 1].type() == 0) {
      // The next-use rule: the use that follows names the template.
      u_.xrefs[at + 1].done = 2;
      instantiated(x, unit_.xrefs[at + 1].a);
    }
  }

  void class_instance(std::uint32_t at, std::uint32_t x) {
    std::int32_t id = object_id_of(u_, x);
    bool is_new = record(at, id, kRefClass, S::class_, [&] {
      assert_fact("pd_class", {integer(id), atom(qualified_name(u_, x)), atom(class_key(x))});
    });
    // A class instance's template is its enclosing object.
    if (is_new) instantiated(x, enclosing(u_, x));
  }

  const char* class_key(std::uint32_t x) {
    std::uint32_t key = unit_.objects[x].flags & 0x30000000;
    return key == kStructKey ? "struct" : key == kUnionKey ? "union" : "class";
  }

  // Records a fact of the form name(Id, QualifiedName, tail...).
  bool simple(std::uint32_t at, std::uint32_t x, RefcKind k, S::Counter c, const char* fact_name,
              std::initializer_list<Term*> tail) {
    std::int32_t id = object_id_of(u_, x);
    return record(at, id, k, c, [&] {
      std::vector<Term*> args{integer(id), atom(qualified_name(u_, x))};
      args.insert(args.end(), tail.begin(), tail.end());
      assert_fact(fact_name, args);
    });
  }

  void enumerator(std::uint32_t at, std::uint32_t x) {
    // Needs a following type-0 use naming the tag. That use is consumed, and the record is made at
    // its index, so the id joins that use's file list. A tag that is no enum tag is given as -1.
    if (!has_xref(at + 1) || unit_.xrefs[at + 1].type() != 0) return;
    u_.xrefs[at + 1].done = 2;
    std::uint32_t tag_object = unit_.xrefs[at + 1].a;
    Term* tag = kind(u_, tag_object) == kEnumTag ? id_term(tag_object) : integer(-1);
    bool is_new = simple(at + 1, x, kRefEnumerator, S::enumerator, "pd_enumerator", {tag});
    member(x, is_new);
  }

  void assert_object(std::uint32_t at, std::uint32_t x, std::uint32_t scope) {
    std::uint8_t& d = decision(x);
    if (d == 2) return;
    const OptionState& o = state().options;
    const TvlObjectRecord& obj = unit_.objects[x];
    switch (kind(u_, x)) {
      case kVariable:
        if (!variable_kept(x, scope)) {
          d = 2;
          break;
        }
        member(x, simple(at, x, kRefVariable, S::variable, "pd_variable",
                         {atom(type_text(u_, x)), storage_class(obj.flags), truth(obj.flags & 0x800),
                          truth(obj.flags & 0x400)}));
        break;
      case kFunction:
        member(x, record_function(at, x));
        break;
      case kFunctionTemplate:
        member(x, simple(at, x, kRefTemplate, S::template_, "pd_template", {atom("function"), atom(type_text(u_, x))}));
        break;
      case kFunctionInstance:
        function_instance(at, x);
        break;
      case kClass:
        // A union with storage-class value 2 is recorded as static_union and gets no member fact.
        if ((obj.flags & 0x30000000) == kUnionKey && ((obj.flags >> 4) & 0xF) == 2) {
          simple(at, x, kRefClass, S::class_, "pd_class", {atom("static_union")});
        } else {
          member(x, simple(at, x, kRefClass, S::class_, "pd_class", {atom(class_key(x))}));
        }
        break;
      case kClassTemplate: {
        // Example: type text "T" on struct S gives "<T> struct S".
        std::string text = "<" + type_text(u_, x) + "> " + class_key(x) + " " + name(u_, x);
        simple(at, x, kRefTemplate, S::template_, "pd_template", {atom(class_key(x)), atom(text)});
        break;
      }
      case kClassInstance:
        class_instance(at, x);
        break;
      case kEnumTag:
        if (o.switch_e) d = 2;
        else member(x, simple(at, x, kRefEnumTag, S::enumeration_tag, "pd_enumeration_tag", {}));
        break;
      case kTypedef:
        if (o.switch_d) d = 2;
        else member(x, simple(at, x, kRefTypedef, S::typedef_, "pd_typedef", {atom(type_text(u_, x))}));
        break;
      case kEnumerator:
        if (o.switch_e) d = 2;
        else enumerator(at, x);
        break;
      case kLabel:
        simple(at, x, kRefLabel, S::label, "pd_label", {});
        break;
      case kMacro:
        if (o.switch_m) d = 2;
        else simple(at, x, kRefMacro, S::macro, "pd_macro", {integer(static_cast<std::int32_t>(obj.number))});
        break;
      default:
        break;
    }
    if (d == 0) d = 1;
  }

  void use_site_object(std::uint32_t at, std::uint32_t x) {
    std::uint8_t& d = decision(x);
    // Only undecided objects, and only these four kinds. Other kinds return undecided, so a later
    // definition can still decide them.
    if (d != 0) return;
    switch (kind(u_, x)) {
      case kFunction: member(x, record_function(at, x)); break;
      case kFunctionInstance: function_instance(at, x); break;
      case kClassInstance: class_instance(at, x); break;
      case kMacro:
        if (state().options.switch_m) d = 2;
        else simple(at, x, kRefMacro, S::macro, "pd_macro", {integer(static_cast<std::int32_t>(unit_.objects[x].number))});
        break;
      default: return;
    }
    if (d == 0) d = 1;
  }

  void record_block(std::uint32_t i) {
    // The id is the one scan_range gave the block.
    std::int32_t id = u_.xrefs[i].id;
    record(i, id, kRefBlock, S::block, [&] { assert_fact("pd_block", {integer(id)}); });
  }

  void pass_a(std::uint32_t i) {
    const TvlXrefRecord& x = unit_.xrefs[i];
    XrefEntry& xe = u_.xrefs[i];
    int t = x.type();
    auto set_id = [&] {
      xe.id = object_id_of(u_, x.a);
      xe.has_id = true;
    };
    // Skipped definitions and declarations still take their object id, so scope lookups through
    // them resolve.
    if (xe.done == 2) {
      if (t == 2 || t == 3 || t == 4) set_id();
      return;
    }
    switch (t) {
      case 0: case 1: case 5: use_site_object(i, x.a); break;
      case 2: case 4: assert_object(i, x.a, x.b); set_id(); break;
      case 3:
        assert_object(i, x.a, x.c);
        set_id();
        if (decision(x.a) != 2)
          fact(S::initializer, "pd_initializer", {id_term(x.a), atom(unit_.string_at(x.b)), file_id(i)});
        break;
      case 7:
        assert_object(i, x.a, kNone);
        if (decision(x.a) != 2)
          fact(S::friend_, "pd_friend", {id_term(x.b), id_term(x.a), line(i), column(i), file_id(i)});
        break;
      case 8:
        fact(S::inherit, "pd_inherit",
             {id_term(x.b), id_term(x.a), base_access(x.type_word), truth(x.type_word & 0x4000),
              integer(static_cast<std::int32_t>(x.c & 0xFFFF)), file_id(i)});
        break;
      // A type-9 block linked to a parent entry has no id of its own, so no block fact is made.
      case 9: if (xe.has_id) record_block(i); break;
      case 11: case 12: case 13: if (xe.has_id) record_block(i); break;
      default: break;
    }
  }

  // Scope(S, i) of a location fact.
  Term* scope(std::uint32_t s, std::uint32_t i) {
    // kNone scopes to the file. Otherwise the id comes from the entry that s's scope_link names;
    // -1 when that entry is out of range or has none. Example: a use whose block links to
    // definition xref 3 gets that definition's object id.
    if (s == kNone) return file_id(i);
    if (!has_xref(s)) return integer(-1);
    std::uint32_t link = u_.xrefs[s].scope_link;
    if (!has_xref(link) || !u_.xrefs[link].has_id) return integer(-1);
    return integer(u_.xrefs[link].id);
  }

  void location(S::Counter c, const char* name, Term* id, Term* scope_term, std::uint32_t i) {
    fact(c, name, {id, scope_term, line(i), column(i)});
  }

  void pass_b(std::uint32_t i) {
    XrefEntry& xe = u_.xrefs[i];
    if (xe.done != 0) return;
    // Set first, so each entry emits at most one location fact.
    xe.done = 1;
    const TvlXrefRecord& x = unit_.xrefs[i];
    switch (x.type()) {
      case 0: if (decision(x.a) != 2) location(S::used, "pd_used", id_term(x.a), scope(x.b, i), i); break;
      case 1: if (decision(x.a) != 2) location(S::used_lvalue, "pd_used_lvalue", id_term(x.a), scope(x.b, i), i); break;
      case 5: if (decision(x.a) != 2) location(S::used_implicit, "pd_used_implicit", id_term(x.a), scope(x.b, i), i); break;
      case 2:
      case 3: {
        if (decision(x.a) == 2) break;
        std::uint32_t s = x.type() == 2 ? x.b : x.c;
        int k = kind(u_, x.a);
        // Instance definitions are always scoped to their file.
        if (k == kFunctionInstance || k == kClassInstance) s = kNone;
        location(S::defined, "pd_defined", id_term(x.a), scope(s, i), i);
        break;
      }
      case 4: if (decision(x.a) != 2) location(S::declared, "pd_declared", id_term(x.a), scope(x.b, i), i); break;
      // For inheritance, the location's scope is b's id rather than a cross-reference scope.
      case 8: if (decision(x.a) != 2) location(S::used, "pd_used", id_term(x.a), id_term(x.b), i); break;
      case 9:
      case 11:
        if (xe.has_id) location(S::defined, "pd_defined", integer(xe.id), scope(x.a, i), i);
        break;
      case 12:
      case 13:
        // x.a was checked below n_xref for these types; scope checks that entry's own a.
        if (xe.has_id) location(S::defined, "pd_defined", integer(xe.id), scope(unit_.xrefs[x.a].a, i), i);
        break;
      default: break;
    }
  }

  UnitState& u_;
  const TvlUnit& unit_;
};

}  // namespace

void process_xrefs(UnitState& u) { Processor(u).run(); }

}  // namespace tvl
