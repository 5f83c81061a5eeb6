// Reader and writer: what texts read as (shown by the quoting writer), the
// reader's errors and recovery, the writer's forms, and that what the writer
// writes reads back as the same term.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "prolog/engine.h"
#include "prolog/reader.h"
#include "prolog/writer.h"

using namespace prolog;

namespace {

// The canonical form of a term: every compound as name(args), nothing as an
// operator, so that a test shows the structure read.
void canonical(std::string& out, Term* t, Env env) {
  // The term is dereferenced in env before its kind is checked. read_canonical passes no
  // environment, so variables show by the index the reader gave them.
  deref(t, env);
  switch (t->kind) {
    case TermKind::Compound: {
      auto* c = static_cast<CompoundTerm*>(t);
      // Each compound is written as its name followed by its arguments in brackets, separated by
      // ", ", whatever operator it is. For example, "a :- b, c ; d -> e" comes out as ":-(a,
      // ;(,(b, c), ->(d, e)))".
      out += c->name()->text() + "(";
      for (int i = 0; i < c->arity(); ++i) {
        if (i) out += ", ";
        canonical(out, c->arg(i), env);
      }
      out += ")";
      return;
    }
    case TermKind::Atom: out += static_cast<AtomTerm*>(t)->text(); return;
    case TermKind::Integer: out += std::to_string(static_cast<IntegerTerm*>(t)->value); return;
    // The reader numbers variables in order of first appearance, so p(X, Y, X) gives p(V0, V1,
    // V0).
    case TermKind::Variable: out += "V" + std::to_string(static_cast<VariableTerm*>(t)->index); return;
    // Every other kind is written "_". The cases expect "Abc_d = _." to give "=(V0, _)".
    default: out += "_"; return;
  }
}

// The canonical form of the first clause of a text, or "error N".
std::string read_canonical(const std::string& text) {
  // The error is cleared first, so a code left by an earlier read cannot be reported for this
  // text.
  clear_engine_error();
  StringInStream in(text);
  ParsedTerm* p = nullptr;
  read_term(in, &p);
  // No term means the read failed. For example, "2147483648." gives "error 2". The error is
  // cleared again so the next case starts clean.
  if (!p) {
    std::string r = "error " + std::to_string(g_engine_error.code);
    clear_engine_error();
    return r;
  }
  std::string out;
  canonical(out, p->term, nullptr);
  delete p;
  return out;
}

// g_quoting is a global flag. It is set only around this one write, so plain writes after it stay
// unquoted.
std::string writeq_text(Term* t) {
  StringOutStream out;
  g_quoting = true;
  write_term(out, t);
  g_quoting = false;
  return out.text();
}

// Error 1 is the scanner's: "p(a ? b)" raises kScanError in the recovery test below. Error 2
// covers parse failures, including input that ends inside a clause.
TEST(Reader, ReadsClausesAsTheGrammarSays) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  static const Case kCases[] = {
      {"a :- b, c ; d -> e.", ":-(a, ;(,(b, c), ->(d, e)))"},
      {"X is 1 + 2 * 3 - 4.", "is(V0, -(+(1, *(2, 3)), 4))"},
      {"X = - 1.", "=(V0, -(1))"},
      {"X = -1.", "=(V0, -1)"},
      {"X = -1 + 2.", "=(V0, +(-1, 2))"},
      {"X = -2 * 3.", "=(V0, *(-2, 3))"},
      {"X = -2147483648.", "=(V0, -2147483648)"},
      {"X is - Y + 1.", "error 2"},
      {"X is (- Y) + 1.", "is(V0, +(-(V1), 1))"},
      {"a mod b mod c.", "error 2"},
      {"a = b = c.", "error 2"},
      {"foo (a).", "error 2"},
      {"foo(a).", "foo(a)"},
      {"'foo' (a).", "error 2"},
      {"','(a, b).", ",(a, b)"},
      {"is(X, Y).", "error 2"},
      {"f(mode).", "error 2"},
      {":- mode p(+).", ":-(mode(p(+)))"},
      {":-(a, b).", ":-(,(a, b))"},  // a directive whose goal is parenthesised
      {"p(+, -).", "p(+, -)"},
      {"[+, -|T].", ".(+, .(-, V0))"},
      {"X = -.", "=(V0, -)"},
      {"[a, b | T].", ".(a, .(b, V0))"},
      {"[].", "[]"},
      {"\"ab\".", ".(97, .(98, []))"},
      {"\"\".", "[]"},
      {"_Abc_d.", "error 2"},
      {"Abc_d = _.", "=(V0, _)"},
      {"p(X, Y, X).", "p(V0, V1, V0)"},
      {"a % comment . here\n.", "a"},
      {"'a % b'.", "a % b"},
      {"\\+ a, b.", ",(\\+(a), b)"},
      {"a =.. b.", "=..(a, b)"},
      {"a =:= b, a =\\= b, a =< b, a >= b, a < b, a > b.",
       ",(=:=(a, b), ,(=\\=(a, b), ,(=<(a, b), ,(>=(a, b), ,(<(a, b), >(a, b))))))"},
      {"a ^ b.", "^(a, b)"},
      {"2147483647.", "2147483647"},
      {"2147483648.", "error 2"},
      {"-2147483649.", "error 2"},
      {"p(a ? b).", "error 1"},
      {"a =: b.", "error 1"},
      {"a =\\ b.", "error 1"},
      {"a \\ b.", "error 1"},
      {"p(a", "error 2"},   // the input ends inside a clause
      {"a", "error 2"},
      {"p(a.", "error 2"},  // and while skipping past an error
      {"  % only a comment\n", "error -1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_canonical(c.text), c.canonical);
  }
}

TEST(Reader, Limits) {
  // Builds a call with n arguments, each the prefix plus its position. For example, n = 2 with "a"
  // gives "f(a0,a1).".
  auto args = [](int n, const char* prefix) {
    std::string s = "f(";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(prefix) + std::to_string(i);
    return s + ").";
  };
  // 99 arguments fit and 100 are refused, whether they are atoms or variables.
  EXPECT_NE(read_canonical(args(99, "a")), "error 2");
  EXPECT_EQ(read_canonical(args(100, "a")), "error 2");
  EXPECT_NE(read_canonical(args(99, "X")), "error 2");
  // The variable table has 100 places: the 101st name is refused.
  auto vars = [](int from, int to) {
    std::string s = "f(";
    for (int i = from; i < to; ++i) s += (i > from ? ",X" : "X") + std::to_string(i);
    return s + ")";
  };
  // The names are split across two compounds, so no compound reaches the argument limit and only
  // the variable table is tested.
  EXPECT_NE(read_canonical("g(" + vars(0, 50) + "," + vars(50, 100) + ")."), "error 2");
  EXPECT_EQ(read_canonical("g(" + vars(0, 50) + "," + vars(50, 101) + ")."), "error 2");
  EXPECT_EQ(read_canonical("X" + std::string(10000, 'a') + " = 1."), "error 2");
  // One parenthesis more than kMaxReadNesting is refused. 100 nested parentheses read as the bare
  // atom.
  EXPECT_EQ(read_canonical(std::string(kMaxReadNesting + 1, '(') + "a" + std::string(kMaxReadNesting + 1, ')') + "."),
            "error 2");
  EXPECT_EQ(read_canonical(std::string(100, '(') + "a" + std::string(100, ')') + "."), "a");
}

// After a scan error the reader skips up to the next full stop. The skipped text becomes the
// culprit, so the clause after it still reads.
TEST(Reader, ErrorsSkipToTheNextFullStopAndEndOfInputSticks) {
  clear_engine_error();
  StringInStream in("a.\np(a ? b) more.\nb(1).\nc");
  ParsedTerm* p = nullptr;
  read_term(in, &p);
  ASSERT_NE(p, nullptr);
  delete p;
  read_term(in, &p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_engine_error.code, kScanError);
  EXPECT_STREQ(g_engine_error.culprit, "p(a ? b) more.");
  clear_engine_error();
  read_term(in, &p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(writeq_text(p->term), "b(1)");
  delete p;
  read_term(in, &p);  // "c" without its full stop: a clause cut off by the end
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_engine_error.code, kParseError);
  clear_engine_error();
  read_term(in, &p);  // the stream stays bad
  EXPECT_EQ(p, nullptr);
  // Once the input has ended, each further read gives kEndOfFile.
  EXPECT_EQ(g_engine_error.code, kEndOfFile);
  clear_engine_error();
}

// Only named variables are listed: "_" gets no entry, but "_Z" does, so the count is 3.
TEST(Reader, VariableNamesInOrderOfAppearance) {
  StringInStream in("p(X, Y, X, _, _Z).");
  ParsedTerm* p = nullptr;
  read_term(in, &p);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->variable_count, 3u);
  EXPECT_EQ(p->names[0]->text(), "X");
  EXPECT_EQ(p->names[1]->text(), "Y");
  EXPECT_EQ(p->names[2]->text(), "_Z");
  auto* t = static_cast<CompoundTerm*>(p->term);
  // A name used twice is one variable term: both places hold the same pointer.
  EXPECT_EQ(t->arg(0), t->arg(2));
  delete p;
}

// What the windows, write/1 and writeq/1 show puts each operand at its
// operator's own precedence and writes negative numbers bare; listing's form
// reads back as the same term.
TEST(Writer, Forms) {
  struct Case {
    const char* text;
    const char* written;  // write/1, no quoting
    const char* quoted;   // writeq/1
    const char* listed;   // listing: quoted, reads back
  };
  static const Case kCases[] = {
      {"(1 + 2) * 3", "(1+2)*3", "(1+2)*3", "(1+2)*3"},
      {"1 + 2 * 3", "1+2*3", "1+2*3", "1+2*3"},
      {"f((a, b))", "f((a,b))", "f((a,b))", "f((a,b))"},
      {"[1, 2 | []]", "[1,2]", "[1,2]", "[1,2]"},
      {"'.'(a, [])", "[a]", "[a]", "[a]"},
      {"'.'(a)", ".(a)", "'.'(a)", "'.'(a)"},
      {"'Hello world'", "Hello world", "'Hello world'", "'Hello world'"},
      {"abc_1", "abc_1", "abc_1", "abc_1"},
      {"'is'", "'is'", "'is'", "'is'"},
      {"1 =:= 2", "1=:=2", "1=:=2", "1=:=2"},
      {"- 1", "- 1", "- 1", "- 1"},
      {"-1", "-1", "-1", "-1"},
      {"'mod'(7, 2)", "7 mod 2", "7 mod 2", "7 mod 2"},
      {"a :- b, c", "a:-b,c", "a:-b,c", "a:-b,c"},
      {"\\+ a", "\\+ a", "\\+ a", "\\+ a"},
      {"'X' = 'is'", "X='is'", "'X'='is'", "'X'='is'"},
      {"[]", "[]", "[]", "[]"},
      {"!", "!", "!", "!"},
      {"f(!, [], '')", "f(!,[],)", "f(!,[],'')", "f(!,[],'')"},
      // operands at the operator's precedence, or as the grammar needs them
      {"1 - (2 - 3)", "1-2-3", "1-2-3", "1-(2-3)"},
      {"(1 - 2) - 3", "1-2-3", "1-2-3", "1-2-3"},
      {"2 * (3 * 4)", "2*3*4", "2*3*4", "2*(3*4)"},
      {"(a , b) , c", "a,b,c", "a,b,c", "(a,b),c"},
      {"(a = b) = c", "a=b=c", "a=b=c", "(a=b)=c"},
      {"'mod'('mod'(a, b), c)", "a mod b mod c", "a mod b mod c", "(a mod b) mod c"},
      {"(- 1) + 2", "- 1+2", "- 1+2", "(- 1)+2"},
      {"1 - (-1)", "1--1", "1--1", "1-(-1)"},
      {"2 * (-3)", "2*-3", "2*-3", "2*(-3)"},
      {"- (- 1)", "- - 1", "- - 1", "- (- 1)"},
      {"- (-1)", "- -1", "- -1", "- (-1)"},
      {"(a :- b) :- c", "a:-b:-c", "a:-b:-c", "(a:-b):-c"},
      {"a = (\\+ b)", "a=(\\+ b)", "a=(\\+ b)", "a=(\\+ b)"},
      {"(a -> b) -> c", "a->b->c", "a->b->c", "(a->b)->c"},
      {"(a ; b) ; c", "a;b;c", "a;b;c", "(a;b);c"},
      {"f((a :- b), (c ; d))", "f((a:-b),(c;d))", "f((a:-b),(c;d))", "f((a:-b),(c;d))"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // " ." is appended so that a term ending in a symbol character is not run together with the
    // full stop.
    StringInStream in(std::string(c.text) + " .");
    ParsedTerm* p = nullptr;
    read_term(in, &p);
    ASSERT_NE(p, nullptr);
    StringOutStream out;
    write_term(out, p->term);
    EXPECT_EQ(out.text(), c.written);
    EXPECT_EQ(writeq_text(p->term), c.quoted);
    // With g_read_back on as well, the quoting writer brackets any operand the grammar would read
    // differently. That is why "1 - (2 - 3)" is listed as "1-(2-3)" while write/1 shows "1-2-3".
    g_read_back = true;
    std::string listed = writeq_text(p->term);
    g_read_back = false;
    EXPECT_EQ(listed, c.listed);
    // What listing writes reads back as the same term.
    std::string before;
    canonical(before, p->term, nullptr);
    // Each listed form is read again and compared with the original term by canonical form, not by
    // text.
    EXPECT_EQ(read_canonical(listed + " ."), before);
    delete p;
  }
}

TEST(Writer, VariablesAndErrors) {
  clear_engine_error();
  StringInStream in("f(X, [1, 2 | T], _).");
  ParsedTerm* p = nullptr;
  read_term(in, &p);
  ASSERT_NE(p, nullptr);
  StringOutStream out;
  write_term(out, p->term);  // no environment: variables by index
  EXPECT_EQ(out.text(), "f(_0,[1,2|_1],_)");
  out.clear();
  // With the clause's environment, each variable is written with its cell's serial number instead
  // of its index, while "_" is still written bare.
  p->term->write(out, p->env, 1201);
  EXPECT_EQ(out.text(), "f(_" + std::to_string(p->env[0].serial()) + ",[1,2|_" + std::to_string(p->env[1].serial()) + "],_)");
  out.clear();
  // While an error is raised, a compound writes nothing but an atom still writes. The output is
  // therefore just "a".
  engine_error(kTypeError, nullptr);
  write_term(out, p->term);  // compound terms write nothing while an error is raised
  AtomTerm::make("a")->write(out, nullptr, 1201);
  EXPECT_EQ(out.text(), "a");
  // The raised error is cleared so the tests after this one do not see it.
  clear_engine_error();
  delete p;
}

}  // namespace

namespace {

// EngineStreams::get() returns one object shared by every test. Each redirection here is undone
// with told or seen, so the current streams end as user_input and user_output again.
TEST(Streams, TellSeeAndTheirNames) {
  clear_engine_error();
  EngineStreams& s = EngineStreams::get();
  std::string path = testing::TempDir() + "streams_test.pl";
  // tell returns 1 when the file opens, and output_name then reports the path given.
  ASSERT_EQ(s.tell(path), 1);
  EXPECT_EQ(s.output_name(), path);
  *s.output << "t(1).\n";
  s.told();
  EXPECT_EQ(s.output_name(), "user_output");
  // The term just written through the output stream is read back through see.
  ASSERT_EQ(s.see(path), 1);
  ParsedTerm* p = nullptr;
  read_term(*s.input, &p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(writeq_text(p->term), "t(1)");
  delete p;
  s.seen();
  EXPECT_EQ(s.input_name(), "user_input");
  // A file that cannot be opened: error 5, the current stream stays.
  EXPECT_EQ(s.see("/nonexistent/dir/file.pl"), 0);
  EXPECT_EQ(g_engine_error.code, kFileError);
  EXPECT_STREQ(g_engine_error.culprit, "can't open");
  EXPECT_EQ(s.input_name(), "user_input");
  clear_engine_error();
  // The path ends in a name of 300 characters, and the system may refuse to open it. Only when
  // tell succeeds is the stored name checked, which is cut to 255 characters.
  std::string long_name = testing::TempDir() + std::string(200, 'n') + std::string(100, 'm');
  if (s.tell(long_name)) {
    EXPECT_EQ(s.output_name().size(), 255u);
    s.told();
    std::remove(long_name.c_str());
  }
  clear_engine_error();
  std::remove(path.c_str());
}

// The error stream is swapped for a string and put back afterwards, so the report can be checked.
TEST(Streams, ReportEngineError) {
  StringOutStream err;
  EngineStreams& s = EngineStreams::get();
  OutStream* saved = s.error;
  s.error = &err;
  engine_error(kArithmeticError, "divide by zero");
  // The first report writes the error and returns 1. It also clears the error, so the second call
  // has nothing to report and returns 0.
  EXPECT_EQ(report_engine_error(), 1);
  EXPECT_EQ(report_engine_error(), 0);
  s.error = saved;
  // The report gives the error kind in angle brackets on one line and the culprit on the next.
  EXPECT_EQ(err.text(), "<arithmetic error>\ndivide by zero\n");
  EXPECT_FALSE(error_raised());
}

}  // namespace
