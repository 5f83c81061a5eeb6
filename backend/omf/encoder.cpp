// Instruction encoder. Each instruction is taken apart into the operand
// that is written (the result) and the other operand, then assembled from
// the form the encoding table selects:
//   segment override, operand-size prefix, opcode (one or two bytes),
//   ModRM, SIB, displacement, immediate, second immediate.
#include "omf/encoder.h"

#include "codegen/codegen.h"
#include "codegen/registers.h"
#include "omf/encoding_tables.h"

namespace {

// The nonzero result every encoding path returns when it cannot encode the instruction; 0 means
// success, and encode_insn then clears any partial output.
constexpr int kBad = 6;  // internal error: no correct encoding

// One operand, normalized from either the destination fields or the source fields of an insn;
// which fields matter depends on kind.
struct operand {
  uint8_t kind = 0;
  // Only meaningful when kind is OK_REG, which the encoder tests instead of a literal 5.
  uint8_t reg = 0;     // kind 5
  // Set only for the source operand, from the same src_reg field as reg, so a source register and
  // a memory base share one field.
  uint8_t base = 0;    // memory kinds
  uint8_t index = 0;
  uint8_t scale = 1;
  int32_t value = 0;   // immediate, or displacement
  symbol* sym = nullptr;
  // Immediate-fit tests use the narrower range -127..126 for operands built from the destination
  // fields, and -128..127 otherwise.
  bool from_dest = false;
};

// Depends on the OK_ kind order: every addressing-mode kind sits at or above OK_BASE, and absolute
// memory is tested separately.
bool is_memory(uint8_t kind) { return kind == OK_ABS_MEM || kind >= OK_BASE; }
bool is_immediate(uint8_t kind) { return kind == OK_IMM || kind == OK_ADDR; }
bool is_reg16(uint8_t r) { return (r >= R_AX && r <= R_SP) || (r >= R_SS && r <= R_GS); }
bool is_reg8(uint8_t r) { return (r >= R_AL && r <= R_DL) || (r >= R_AH && r <= R_DH); }
bool is_segment(uint8_t r) { return r >= R_SS && r <= R_GS; }
// Registers that ModRM can encode through register_field; segment, x87 and other registers fail
// this test and make modrm return kBad.
bool is_general(uint8_t r) { return (r >= R_EAX && r <= R_DL) || (r >= R_AH && r <= R_DH) || r == R_FRAME || r == R_FRAME16; }
bool is_st(uint8_t r) { return r >= R_ST0 && r <= R_ST0 + 7; }
// Registers accepted as a base or index in 32-bit addressing, including R_FRAME.
bool is_base32(uint8_t r) { return (r >= R_EAX && r <= R_ESP) || r == R_FRAME; }
// Signed byte range: 127 fits, 128 and -129 do not.
bool fits8(int32_t v) { return v >= -128 && v <= 127; }
// Accumulator of 32, 16 or 8 bits (AH never takes the short forms).
bool is_accumulator(uint8_t r) { return r == R_EAX || r == R_AX || r == R_AL; }

// Appends bytes to an encoded_insn. It stores only the first ENCODED_MAX bytes but keeps counting
// length, so overflowed() can catch an over-long encoding after the fact.
class writer {
 public:
  // Starts every encoding empty, so the output never holds bytes from an earlier call.
  explicit writer(encoded_insn& out) : out_(out) { out_.length = 0; out_.fixup_count = 0; }
  void byte(uint32_t b) {
    // The length grows even when the byte is not stored; that count is what overflowed() checks.
    if (out_.length < ENCODED_MAX) out_.bytes[out_.length] = static_cast<uint8_t>(b);
    ++out_.length;
  }
  // Little-endian: word(0x1234) writes 34 then 12.
  void word(int32_t v) { byte(v & 0xFF); byte((v >> 8) & 0xFF); }
  void dword(int32_t v) { word(v & 0xFFFF); word((v >> 16) & 0xFFFF); }
  // Any size other than 1 or 2 writes four bytes.
  void value(int32_t v, int size) {
    if (size == 1) byte(v & 0xFF);
    else if (size == 2) word(v);
    else dword(v);
  }
  // Records the current length as the field's offset, so callers add the fix-up just before
  // writing the field it fills. Only two are kept; later calls record nothing.
  void fixup(uint8_t field, symbol* target) {
    if (out_.fixup_count < 2) out_.fixups[out_.fixup_count++] = {field, out_.length, target};
  }
  int pos() const { return out_.length; }
  // Skips positions that were counted but not stored.
  void or_at(int at, uint8_t bits) { if (at < ENCODED_MAX) out_.bytes[at] |= bits; }
  bool overflowed() const { return out_.length > ENCODED_MAX; }

 private:
  encoded_insn& out_;
};

// Per-instruction encoding state. It is built once per encode_insn call, splits the insn into d
// and s, and dispatches through run() to the integer or x87 paths, which share opsize and the
// writer.
struct encoder {
  const insn& in;
  const encoder_env& env;
  writer w;
  // d comes from the dest_* fields and s from the src_*, index, scale, imm and node fields.
  operand d, s;        // destination and source fields
  // 0 makes d the written operand and s the other; 1 swaps them.
  uint8_t dir = 0;
  // Defaults to 32 bits; derive_size narrows it to 2 or 1.
  int opsize = 4;

  encoder(const insn& i, const encoder_env& e, encoded_insn& out) : in(i), env(e), w(out) {
    d.kind = in.dkind;
    d.reg = in.dest_reg;
    d.value = in.dest_value;
    d.sym = in.dest_sym;
    d.from_dest = true;
    s.kind = in.skind;
    s.reg = in.src_reg;
    s.base = in.src_reg;
    s.index = in.index_reg;
    // A scale of 0 is treated as 1, so [base+index] needs no scale bits.
    s.scale = in.scale == 0 ? 1 : in.scale;
    s.value = in.imm;
    s.sym = in.node;
    dir = in.dir;
    // When one operand is absent, dir is forced so that result() returns the absent one and
    // other() the present one; one-operand codes use single() instead.
    if (d.kind == OK_NONE) dir = 0;
    else if (s.kind == OK_NONE) dir = 1;
  }

  const operand& result() const { return dir == 0 ? d : s; }
  const operand& other() const { return dir == 0 ? s : d; }
  // The one operand of a single-operand instruction.
  const operand& single() const { return d.kind != OK_NONE ? d : s; }

  // Picks the encoding-table column from the kind of other(): register gives FORM_REG, memory
  // gives FORM_MEM, and immediate or none gives FORM_IMM. A second immediate always gives
  // FORM_IMM.
  int form() const {
    if (in.imm2 != 0) return FORM_IMM;
    uint8_t k = dir == 1 ? d.kind : s.kind;
    if (k == OK_REG) return FORM_REG;
    if (is_memory(k)) return FORM_MEM;
    return FORM_IMM;
  }

  // Step 1: operand size from the size byte or the register operands.
  void derive_size() {
    // A size byte of 1 or 2 is taken directly. With 0 the size comes from the registers, and any
    // other value keeps the 32-bit default.
    if (in.size == 1) opsize = 1;
    else if (in.size == 2) opsize = 2;
    else if (in.size == 0) {
      // Operands that are not registers contribute 0 to the tests below.
      uint8_t rd = d.kind == OK_REG ? d.reg : 0;
      uint8_t rs = s.kind == OK_REG ? s.reg : 0;
      // The CL count of a shift says nothing about the operand size.
      if ((encoding_attrs[in.code] & EA_SHIFT) && in.code != IC_SHLD && in.code != IC_SHRD)
        (dir == 0 ? rs : rd) = 0;
      // A 16-bit register wins over an 8-bit one: with size byte 0, mov ax,bx gives opsize 2 and
      // mov al,bl gives 1.
      if (is_reg16(rd) || is_reg16(rs)) opsize = 2;
      else if (is_reg8(rd) || is_reg8(rs)) opsize = 1;
    }
  }
  void size_prefix() {
    // The 0x66 operand-size prefix, which INSN_NO_OPSIZE suppresses. Callers emit it after any
    // segment override and before the opcode.
    if (opsize == 2 && !(in.flags & INSN_NO_OPSIZE)) w.byte(0x66);
  }
  // Clearing bit 0 selects the 8-bit form of an opcode pair: 0x89 becomes 0x88, 0xC7 becomes 0xC6
  // and 0xF7 becomes 0xF6.
  uint8_t byte_op(uint8_t op) const { return opsize == 1 ? op & 0xFE : op; }

  // An immediate of `size` bytes. An address immediate's fix-up fills a
  // selector's word or an offset's (or a 16:16 pointer's) dword: a field
  // narrower than what its fix-up writes has no correct encoding.
  int imm_field(const operand& o, int size) {
    if (o.kind == OK_ADDR) {
      // An address counts as a selector when INSN_SELECTOR is set, or when it has no symbol and
      // INSN_FLAG_OFFSET is clear.
      bool selector = (in.flags & INSN_SELECTOR) || (o.sym == nullptr && !(in.flags & INSN_FLAG_OFFSET));
      // A one-byte address field is always rejected, and a two-byte one is rejected unless it is a
      // selector; an offset needs four bytes.
      if (size == 1 || (size == 2 && !selector)) return kBad;
      // Added before the value is written so the fix-up records where the value starts.
      w.fixup(size == 2 ? FIX_IMM16 : FIX_IMM32, o.sym);
    }
    w.value(o.value, size);
    return 0;
  }

  // ModRM (with SIB and displacement) for r/m operand `rm` and reg field
  // `reg_field` (a /digit or a register field value).
  int modrm(uint8_t reg_field, const operand& rm) {
    // The reg field sits in bits 5..3: /6 becomes 0x30, and a register field of 3 becomes 0x18.
    uint8_t reg = static_cast<uint8_t>((reg_field & 7) << 3);
    if (rm.kind == OK_REG) {
      if (!is_general(rm.reg)) return kBad;
      // mod 11 (0xC0) addresses the register directly.
      w.byte(0xC0 | reg | register_field[rm.reg]);
      return 0;
    }
    if (rm.kind == OK_ABS_MEM) {
      // mod 00 with rm 101 means a bare 32-bit displacement, which the fix-up fills when there is
      // a symbol.
      w.byte(0x05 | reg);
      if (rm.sym != nullptr) w.fixup(FIX_DISP32, rm.sym);
      w.dword(rm.value);
      return 0;
    }
    // Relies on the kind order: kinds up to OK_BI2_SYM have a base, and kinds from OK_BI on have
    // an index.
    if (rm.kind < OK_BASE || rm.kind > OK_INDEX_SYM) return kBad;
    bool has_base = rm.kind <= OK_BI2_SYM;
    bool has_index = rm.kind >= OK_BI;
    bool symbolic = rm.kind == OK_BASE_SYM || rm.kind == OK_BI_SYM || rm.kind == OK_BI2_SYM ||
                    rm.kind == OK_INDEX_SYM;
    bool has_disp = symbolic || rm.kind == OK_BASE_DISP || rm.kind == OK_BI_DISP ||
                    rm.kind == OK_BI2_DISP || rm.kind == OK_INDEX_DISP;
    int32_t disp = has_disp ? rm.value : 0;
    if (has_base && !is_base32(rm.base)) return kBad;
    // Field 5 stands for no base; it is only used as the SIB base of the no-base form.
    uint8_t base_field = has_base ? register_field[rm.base] : 5;
    uint8_t sib = 0;
    // An rm field of 4 means a SIB byte follows, so any index, or a base whose field is 4, needs
    // one.
    bool use_sib = has_index || base_field == 4;
    if (has_index) {
      // A SIB index field of 4 means no index, so a register with that field cannot be an index.
      if (!is_base32(rm.index) || register_field[rm.index] == 4) return kBad;
      // sib_scale_bits returns 0xFF for scales it has no bits for.
      uint8_t bits = sib_scale_bits(rm.scale);
      if (bits == 0xFF) return kBad;
      sib = bits | static_cast<uint8_t>(register_field[rm.index] << 3) | base_field;
    } else if (use_sib) {
      // A SIB byte with no index and a base field of 4, the only way to use that base.
      sib = 0x24;
    }
    uint8_t rm_field = use_sib ? 4 : base_field;
    // mod 00 with SIB base 101 always takes a disp32, even when the displacement is 0 or there is
    // none.
    if (!has_base) {  // [index*scale + disp32]
      w.byte(0x00 | reg | 4);
      w.byte(sib);
      if (symbolic) w.fixup(FIX_DISP32, rm.sym);
      w.dword(disp);
      return 0;
    }
    int disp_size;
    uint8_t mod;
    // A symbolic displacement always takes four bytes so its fix-up can fill a full dword.
    if (symbolic) { mod = 0x80; disp_size = 4; }
    else if (!has_disp && base_field != 5) { mod = 0x00; disp_size = 0; }
    else if (has_disp && disp == 0 && base_field != 5) { mod = 0x00; disp_size = 0; }
    else if (fits8(disp)) { mod = 0x40; disp_size = 1; }
    else { mod = 0x80; disp_size = 4; }
    w.byte(mod | reg | rm_field);
    if (use_sib) w.byte(sib);
    if (symbolic) w.fixup(FIX_DISP32, rm.sym);
    if (disp_size == 1) w.byte(disp & 0xFF);
    else if (disp_size == 4) w.dword(disp);
    return 0;
  }

  // Returns 0 and sets field only for a general register; anything else gives kBad and leaves
  // field unchanged.
  int reg_field_of(const operand& o, uint8_t& field) const {
    if (o.kind != OK_REG || !is_general(o.reg)) return kBad;
    field = register_field[o.reg];
    return 0;
  }

  // A general register stands for the register of its family at the
  // operand size with the same field value: a high byte at a wider size,
  // or at byte size a register without a low byte (ESI, EDI, EBP, ESP and
  // their 16-bit halves), would name another register.
  bool sized(const operand& o) const {
    // Non-register operands and non-general registers always pass; other checks handle them.
    if (o.kind != OK_REG || !is_general(o.reg)) return true;
    uint8_t r = o.reg;
    bool high = r >= R_AH && r <= R_DH;
    bool no_byte = (r >= R_EDI && r <= R_ESP) || (r >= R_DI && r <= R_SP) || r == R_FRAME || r == R_FRAME16;
    // At byte size ESI fails, because field 6 there would be DH. At 16 or 32 bits AH fails,
    // because field 4 there would be SP or ESP.
    return opsize == 1 ? !no_byte : !high;
  }
  bool sized() const { return sized(d) && sized(s); }

  // Two-operand ALU codes with the 81 immediate group, and TEST.
  int alu() {
    if (!sized()) return kBad;
    const operand& r = result();
    const operand& o = other();
    const encoding_row& row = encoding_table[in.code];
    bool test = in.code == IC_TEST;
    if (is_immediate(o.kind)) {
      // An address immediate never counts as fitting, so it always gets a full-size field with its
      // fix-up.
      bool fits = o.kind == OK_IMM && (o.from_dest ? (o.value >= -127 && o.value <= 126) : fits8(o.value));
      // The empty branch sends this case on to the ModRM immediate form below.
      if (r.kind == OK_REG && !r.from_dest) {
        // written register held in the source fields: no accumulator form
      } else if (r.kind == OK_REG && is_accumulator(r.reg) && (test || !fits || opsize == 1)) {
        uint8_t op = accumulator_opcode(in.code);
        // The accumulator at the operand size: a size byte of 1 on EAX is
        // AL, a size byte of 2 or 4 on AL is AX or EAX.
        w.byte(opsize == 1 ? op - 1 : op);
        return imm_field(o, opsize);
      }
      if (r.kind != OK_REG && !is_memory(r.kind)) return kBad;
      // The /digit comes from bits 5..3 of the table's immediate-form second byte; TEST uses /0.
      uint8_t digit = test ? 0 : row.form[FORM_IMM].second >> 3;
      // Setting bit 1 turns 0x81 into the sign-extended imm8 form 0x83, used only for codes marked
      // EA_IMM8, fitting values, and operand sizes wider than a byte.
      bool imm8 = !test && (encoding_attrs[in.code] & EA_IMM8) && fits && opsize != 1;
      uint8_t op = test ? 0xF7 : 0x81;
      w.byte(byte_op(imm8 ? op | 2 : op));
      if (int rc = modrm(digit, r)) return rc;
      // A byte immediate is written raw; a full-size one goes through imm_field, which may add a
      // fix-up.
      if (imm8) w.byte(o.value & 0xFF);
      else return imm_field(o, opsize);
      return 0;
    }
    uint8_t field;
    if (r.kind == OK_REG && (o.kind == OK_REG || is_memory(o.kind))) {
      if (reg_field_of(r, field)) return kBad;
      // Setting the direction bit puts the written register in the reg field and the other operand
      // in r/m. TEST uses 0x85, whose operand order does not matter.
      w.byte(byte_op(test ? 0x85 : row.form[FORM_REG].opcode | 2));
      return modrm(field, o);
    }
    if (is_memory(r.kind) && o.kind == OK_REG) {
      if (reg_field_of(o, field)) return kBad;
      // For a memory result the plain opcode stores the register operand into r/m.
      w.byte(byte_op(row.form[FORM_REG].opcode));
      return modrm(field, r);
    }
    // Memory-to-memory and other pairings have no encoding.
    return kBad;
  }

  // Codes whose only operand goes in r/m with a fixed /digit.
  int group(uint8_t op, uint8_t digit, const operand& x, bool byte_variant = true) {
    // The operand goes in r/m and the /digit in the reg field. byte_variant false keeps opcodes
    // such as 0xFF from being reduced at byte size.
    if ((x.kind != OK_REG && !is_memory(x.kind)) || !sized(x)) return kBad;
    w.byte(byte_variant ? byte_op(op) : op);
    return modrm(digit, x);
  }

  int relative(uint8_t near_op, const operand& target) {
    // A jump or call target has to be a label.
    if (target.kind != OK_LABEL) return kBad;
    uint8_t short_op = short_jump_opcode(in.code);
    // The short form is used only for codes with a short opcode, and only when env.short_jump is
    // set and returns true for this insn.
    if (short_op != 0 && env.short_jump != nullptr && env.short_jump(in, env.user)) {
      w.byte(short_op);
      w.fixup(FIX_REL8, target.sym);
      // A zero rel8 placeholder, filled in by the FIX_REL8 fix-up added just before it.
      w.byte(0);
      return 0;
    }
    // Conditional jumps need the 0x0F escape before their near opcode; CALL and JMP take one byte.
    if (in.code >= IC_JA && in.code <= IC_JS) w.byte(0x0F);
    w.byte(near_op);
    w.fixup(FIX_REL32, target.sym);
    w.dword(target.value);
    return 0;
  }

  const operand* find_imm() const {
    if (s.kind == OK_IMM) return &s;
    if (d.kind == OK_IMM) return &d;
    return nullptr;
  }

  int mov() {
    const operand& r = result();
    const operand& o = other();
    uint8_t field;
    // A segment register moves a word: no byte size, and the other operand
    // a general register that stands for a word one, or memory.
    if (((r.kind == OK_REG && is_segment(r.reg)) || (o.kind == OK_REG && is_segment(o.reg))) &&
        (opsize == 1 || !sized(r.kind == OK_REG && is_segment(r.reg) ? o : r) ||
         ((is_memory(r.kind) || is_memory(o.kind)) && opsize != 2)))
      return kBad;
    if (r.kind == OK_REG && is_segment(r.reg)) {  // to a segment register
      // CS cannot be the destination of MOV.
      if (r.reg == R_CS) return kBad;
      w.byte(0x8E);
      // The segment register's field value goes in the reg field, and the source goes in r/m.
      return modrm(register_field[r.reg], o);
    }
    if (o.kind == OK_REG && is_segment(o.reg)) {  // from a segment register
      if (r.kind != OK_REG && !is_memory(r.kind)) return kBad;
      w.byte(0x8C);
      return modrm(register_field[o.reg], r);
    }
    if (!sized()) return kBad;
    if (r.kind == OK_REG) {
      if (reg_field_of(r, field)) return kBad;
      if (is_immediate(o.kind)) {
        // The register is added to the opcode, with the immediate at full operand size and no
        // ModRM: mov ecx,5 gives B9 05 00 00 00.
        w.byte((opsize == 1 ? 0xB0 : 0xB8) + field);
        return imm_field(o, opsize);
      }
      // The accumulator with an absolute address takes the moffs form, a one-byte opcode and a
      // four-byte address with no ModRM.
      if (o.kind == OK_ABS_MEM && is_accumulator(r.reg)) {
        w.byte(opsize == 1 ? 0xA0 : 0xA1);
        if (o.sym != nullptr) w.fixup(FIX_DISP32, o.sym);
        w.dword(o.value);
        return 0;
      }
      if (o.kind != OK_REG && !is_memory(o.kind)) return kBad;
      // 0x8B (0x8A at byte size) loads the register from r/m.
      w.byte(byte_op(0x8B));
      return modrm(field, o);
    }
    if (!is_memory(r.kind)) return kBad;
    if (is_immediate(o.kind)) {
      // C7 /0 (C6 at byte size) stores an immediate to memory.
      w.byte(byte_op(0xC7));
      if (int rc = modrm(0, r)) return rc;
      return imm_field(o, opsize);
    }
    if (reg_field_of(o, field)) return kBad;
    // The mirror of the moffs load: accumulator to an absolute address.
    if (r.kind == OK_ABS_MEM && is_accumulator(o.reg)) {
      w.byte(opsize == 1 ? 0xA2 : 0xA3);
      if (r.sym != nullptr) w.fixup(FIX_DISP32, r.sym);
      w.dword(r.value);
      return 0;
    }
    w.byte(byte_op(0x89));
    return modrm(field, r);
  }

  int movx() {
    const operand& r = result();
    const operand& o = other();
    uint8_t field;
    // The result of MOVSX or MOVZX must be a 16- or 32-bit general register.
    if (reg_field_of(r, field) || is_reg8(r.reg) || is_segment(r.reg)) return kBad;
    bool dest16 = is_reg16(r.reg);
    bool word_source;
    if (o.kind == OK_REG) {
      if (!is_reg8(o.reg) && !is_reg16(o.reg)) return kBad;
      word_source = is_reg16(o.reg);
      // A word source into a word destination would be a plain move, so it is rejected.
      if (word_source && dest16) return kBad;
    } else if (is_memory(o.kind)) {
      // The source width of memory comes from the size byte: movzx eax with size 2 reads a word
      // (0F B7), and a 16-bit destination always reads a byte.
      word_source = in.size == 2 && !dest16;
    } else {
      return kBad;
    }
    if (dest16 && !(in.flags & INSN_NO_OPSIZE)) w.byte(0x66);
    w.byte(0x0F);
    uint8_t second = in.code == IC_MOVSX ? 0xBE : 0xB6;
    // The opcode one above (B7 or BF) is the word-source form.
    w.byte(word_source ? second + 1 : second);
    return modrm(field, o);
  }

  int push_pop() {
    bool push = in.code == IC_PUSH;
    const operand& x = single();
    if (x.kind == OK_REG) {
      if (is_segment(x.reg)) {
        // Segment registers push and pop 32-bit slots: no operand-size prefix.
        static constexpr uint8_t kPush[6] = {0x16, 0x0E, 0x1E, 0x06, 0, 0};
        static constexpr uint8_t kPop[6] = {0x17, 0, 0x1F, 0x07, 0, 0};
        // Indexed by the segment register's distance from R_SS; a zero entry has no encoding and
        // is rejected.
        uint8_t op = (push ? kPush : kPop)[x.reg - R_SS];
        if (op == 0) return kBad;
        w.byte(op);
        return 0;
      }
      // Byte registers and byte size cannot be pushed or popped; the register field is added to 50
      // or 58.
      if (is_reg8(x.reg) || !is_general(x.reg) || !sized(x) || opsize == 1) return kBad;
      size_prefix();
      w.byte((push ? 0x50 : 0x58) + register_field[x.reg]);
      return 0;
    }
    if (push && is_immediate(x.kind)) {
      // A byte-sized immediate push is widened to 32 bits.
      if (opsize == 1) opsize = 4;
      size_prefix();
      // 6A takes a sign-extended byte; 68 takes a full immediate at operand size, e.g. push 300
      // gives 68 followed by four bytes.
      if (x.kind == OK_IMM && (x.from_dest ? (x.value >= -127 && x.value <= 126) : fits8(x.value))) {
        w.byte(0x6A);
        w.byte(x.value & 0xFF);
      } else {
        w.byte(0x68);
        return imm_field(x, opsize);
      }
      return 0;
    }
    if (!is_memory(x.kind) || opsize == 1) return kBad;
    size_prefix();
    // FF /6 pushes memory and 8F /0 pops it; byte size was rejected above.
    return push ? group(0xFF, 6, x) : group(0x8F, 0, x);
  }

  int shift() {
    const operand& r = result();
    const operand& o = other();
    // Every shift code shares the C1/D1/D3 group; the /digit comes from the table.
    uint8_t digit = encoding_table[in.code].form[FORM_IMM].second >> 3;
    if ((r.kind != OK_REG && !is_memory(r.kind)) || !sized(r)) return kBad;
    if (o.kind == OK_IMM) {
      // A count of 1 uses D1, which has no count byte.
      if (o.value == 1) {
        w.byte(byte_op(0xD1));
        return modrm(digit, r);
      }
      w.byte(byte_op(0xC1));
      if (int rc = modrm(digit, r)) return rc;
      w.byte(o.value & 0xFF);  // the count is always one byte
      return 0;
    }
    if (o.kind == OK_REG) {  // count in CL
      // The count register may be named as CL or ECX.
      if (o.reg != R_CL && o.reg != R_ECX) return kBad;
      w.byte(byte_op(0xD3));
      return modrm(digit, r);
    }
    return kBad;
  }

  // SHLD and SHRD: other() must be the general register in the reg field. An immediate count in
  // imm2 selects the table's immediate second byte, and no count selects the CL form.
  int double_shift() {
    const operand& r = result();
    const operand& o = other();
    uint8_t field;
    if (reg_field_of(o, field) || opsize == 1 || !sized()) return kBad;
    if (r.kind != OK_REG && !is_memory(r.kind)) return kBad;
    const encoding_row& row = encoding_table[in.code];
    w.byte(0x0F);
    w.byte(in.imm2 != 0 ? row.form[FORM_IMM].second : row.form[FORM_REG].second);
    if (int rc = modrm(field, r)) return rc;
    if (in.imm2 != 0) w.byte(in.imm2 & 0xFF);
    return 0;
  }

  int imul() {
    if (!sized()) return kBad;
    const operand& r = result();
    const operand& o = other();
    uint8_t field;
    // The three-operand form 69 /r takes its immediate from imm2 after the ModRM.
    if (in.imm2 != 0) {
      if (reg_field_of(r, field) || opsize == 1) return kBad;
      w.byte(0x69);
      if (int rc = modrm(field, o)) return rc;
      // At the operand size: a word one in 16-bit code (flag 0x100, no
      // prefix) too, where the processor reads two bytes.
      w.value(in.imm2, opsize == 2 ? 2 : 4);
      return 0;
    }
    if (is_immediate(o.kind)) {
      if (reg_field_of(r, field) || opsize == 1) return kBad;
      // The two-operand immediate form multiplies a register by an immediate in place.
      bool imm8 = o.kind == OK_IMM && (o.from_dest ? (o.value >= -127 && o.value <= 126) : fits8(o.value));
      w.byte(imm8 ? 0x6B : 0x69);
      // field*9 equals (field<<3)|field, so the same register fills both reg and r/m: ECX (field
      // 1) gives 0xC9.
      w.byte(0xC0 | field * 9);
      if (imm8) w.byte(o.value & 0xFF);
      else return imm_field(o, opsize);
      return 0;
    }
    // One operand: F7 /5, with the implicit accumulator.
    if (d.kind == OK_NONE || s.kind == OK_NONE) return group(0xF7, 5, single());
    if (reg_field_of(r, field) || opsize == 1) return kBad;
    // Two operands: 0F AF /r.
    w.byte(0x0F);
    w.byte(0xAF);
    return modrm(field, o);
  }

  int xchg() {
    if (!sized()) return kBad;
    uint8_t field;
    if (d.kind == OK_REG && s.kind == OK_REG) {
      // The one-byte form 90+r when one is the accumulator and the source
      // register is a 32-bit one or AX-SI (BP or SP as the destination
      // included); byte registers have none.
      bool acc = d.reg == R_EAX || d.reg == R_AX || s.reg == R_EAX || s.reg == R_AX;
      // The register comparisons depend on the order of the R_ registers, and both registers must
      // have the same width.
      if (acc && opsize != 1 && s.reg <= R_SI && d.reg <= R_SP && is_reg16(d.reg) == is_reg16(s.reg)) {
        w.byte(0x90 + register_field[d.reg] + register_field[s.reg]);
        return 0;
      }
      if (reg_field_of(s, field)) return kBad;
      w.byte(byte_op(0x87));
      // Otherwise 87 /r, with s in the reg field and d in r/m.
      return modrm(field, d);
    }
    const operand& reg = d.kind == OK_REG ? d : s;
    const operand& mem = d.kind == OK_REG ? s : d;
    // With one memory operand, the register goes in the reg field and memory in r/m.
    if (reg_field_of(reg, field) || !is_memory(mem.kind)) return kBad;
    w.byte(byte_op(0x87));
    return modrm(field, mem);
  }

  int port() {
    uint8_t op = encoding_table[in.code].form[FORM_IMM].opcode;
    // The table gives the opcode, and byte_op selects the byte-port variant.
    w.byte(byte_op(op));
    // Only the immediate-port forms take a port-number byte; the DX forms have none.
    if (in.code == IC_IN_IMM || in.code == IC_OUT_IMM) {
      const operand* p = find_imm();
      if (p == nullptr) return kBad;
      w.byte(p->value & 0xFF);
    }
    return 0;
  }

  int integer() {
    uint8_t code = in.code;
    const encoding_row& row = encoding_table[code];
    // Operand-less codes are written before derive_size runs, so the only prefix they get is the
    // one their EA_WORD_PREFIX attribute asks for.
    if (row.form[FORM_IMM].second == ENC_ONE_BYTE) {
      if (encoding_attrs[code] & EA_WORD_PREFIX) w.byte(0x66);
      w.byte(row.form[FORM_IMM].opcode);
      return 0;
    }
    // Must run before any size_prefix or byte_op call in the cases below.
    derive_size();
    switch (code) {
      case IC_ADC: case IC_ADD: case IC_AND: case IC_CMP: case IC_OR: case IC_SBB:
      case IC_SUB: case IC_XOR: case IC_TEST:
        size_prefix();
        return alu();
      case IC_MOV:
        size_prefix();
        return mov();
      case IC_MOVSX: case IC_MOVZX:
        return movx();
      case IC_LEA: {
        uint8_t field;
        if (reg_field_of(result(), field) || opsize == 1 || !sized(result())) return kBad;
        size_prefix();
        w.byte(0x8D);
        // An immediate source is addressed as a bare disp32, mod 00 with rm 101, with a fix-up
        // when it is an address.
        if (is_immediate(s.kind)) {
          w.byte(0x05 | field << 3);
          if (s.kind == OK_ADDR) w.fixup(FIX_DISP32, s.sym);
          w.dword(s.value);
          return 0;
        }
        if (!is_memory(s.kind)) return kBad;
        return modrm(field, s);
      }
      case IC_BOUND: case IC_LSS: {
        uint8_t field;
        if (reg_field_of(d, field) || !is_memory(s.kind) || opsize == 1 || !sized(d)) return kBad;
        size_prefix();
        // LSS is 0F B2 /r and BOUND is 62 /r; both need a memory source.
        if (code == IC_LSS) { w.byte(0x0F); w.byte(0xB2); }
        else w.byte(0x62);
        return modrm(field, s);
      }
      case IC_INC: case IC_DEC: {
        const operand& x = single();
        uint8_t digit = code == IC_DEC ? 1 : 0;
        size_prefix();
        // 16- and 32-bit registers use the one-byte 40+r or 48+r forms; byte registers and memory
        // use FF (FE at byte size) with /0 or /1.
        if (x.kind == OK_REG && opsize != 1) {
          uint8_t field;
          if (reg_field_of(x, field) || !sized(x)) return kBad;
          w.byte((code == IC_DEC ? 0x48 : 0x40) + field);
          return 0;
        }
        return group(0xFF, digit, x);
      }
      case IC_DIV: case IC_IDIV: case IC_MUL: case IC_NEG: case IC_NOT:
        size_prefix();
        // The /digit comes from the table's register-form second byte.
        return group(0xF7, row.form[FORM_REG].second >> 3, single());
      case IC_IMUL:
        size_prefix();
        return imul();
      case IC_CALL: case IC_JMP: case IC_CALLF: {
        const operand& x = single();
        if (x.kind == OK_LABEL) {
          // A far target (flag 0x8000) is a 16:32 pointer in the far forms
          // CALL ptr16:32 and JMP ptr16:32.
          if (code == IC_CALLF || (in.flags & 0x8000)) {
            // EA or 9A, then a four-byte offset and a zero selector word, both to be filled by the
            // far-pointer fix-up.
            w.byte(code == IC_JMP ? 0xEA : 0x9A);
            w.fixup(FIX_FAR_PTR, x.sym);
            w.dword(x.value);
            w.word(0);
            return 0;
          }
          return relative(row.form[FORM_IMM].opcode, x);
        }
        if (code == IC_CALLF && x.kind == OK_REG) return kBad;  // far calls go through memory
        if (x.kind == OK_REG && (x.reg < R_EAX || x.reg > R_ESP)) return kBad;  // a 32-bit target register
        // FF with the memory-form /digit; byte_variant false keeps FF at any size.
        return group(0xFF, row.form[FORM_MEM].second >> 3, x, false);
      }
      case IC_PUSH: case IC_POP:
        return push_pop();
      case IC_RET: case IC_RETF: {
        const operand* p = find_imm();
        uint8_t op = row.form[FORM_IMM].opcode;
        // With no immediate or a count of 0, the plain return is used. Otherwise the opcode one
        // below takes a 16-bit count to pop, e.g. C3 becomes C2 iw.
        if (p == nullptr || p->value == 0) { w.byte(op); return 0; }
        w.byte(op - 1);
        w.word(p->value);
        return 0;
      }
      case IC_RCL: case IC_RCR: case IC_ROL: case IC_ROR: case IC_SHL: case IC_SAR: case IC_SHR:
        size_prefix();
        return shift();
      case IC_SHLD: case IC_SHRD:
        size_prefix();
        return double_shift();
      case IC_XCHG:
        size_prefix();
        return xchg();
      case IC_IN_IMM: case IC_IN_DX: case IC_OUT_IMM: case IC_OUT_DX:
        size_prefix();
        return port();
      case IC_INT: {
        const operand* p = find_imm();
        if (p == nullptr) return kBad;
        w.byte(0xCD);
        w.byte(p->value & 0xFF);
        return 0;
      }
      case IC_ENTER: {
        const operand* p = find_imm();
        w.byte(0xC8);
        // ENTER is C8 iw ib: the frame size from the immediate (0 when there is none), then the
        // nesting level from imm2.
        w.word(p != nullptr ? p->value : 0);
        w.byte(in.imm2 & 0xFF);
        return 0;
      }
      default:
        break;
    }
    // The remaining conditional jumps use the table's immediate-form second byte as the near
    // opcode after 0F.
    if (code >= IC_JA && code <= IC_JS) return relative(row.form[FORM_IMM].second, single());
    if (code >= IC_SETA && code <= IC_SETS) {
      const operand& x = single();
      // SETcc writes a byte: a register must be 8-bit, and memory is accepted as is.
      if (x.kind == OK_REG && !is_reg8(x.reg)) return kBad;
      w.byte(0x0F);
      w.byte(row.form[FORM_REG].second);
      return modrm(0, x);
    }
    return kBad;
  }

  int x87() {
    uint8_t code = in.code;
    uint16_t attrs = encoding_attrs[code];
    const encoding_row& row = encoding_table[code];
    // These two codes are fixed two-byte encodings with no operands.
    if (code == IC_FCOMPP || code == IC_FNSTSW_AX) {
      w.byte(row.form[FORM_REG].opcode);
      w.byte(row.form[FORM_REG].second);
      return 0;
    }
    int f = form();
    // A column with a zero opcode has no encoding.
    if (row.form[f].opcode == 0) {
      // Codes with only an operand-less or only a register form.
      if (row.form[FORM_IMM].opcode != 0 && d.kind == OK_NONE && s.kind == OK_NONE) f = FORM_IMM;
      else return kBad;
    }
    uint8_t first = row.form[f].opcode;
    uint8_t second = row.form[f].second;
    // The operand-less form emits the table's two bytes unchanged.
    if (f == FORM_IMM) {
      if (d.kind != OK_NONE || s.kind != OK_NONE) return kBad;
      w.byte(first);
      w.byte(second);
      return 0;
    }
    if (f == FORM_REG) {
      // The register forms of the integer codes are those of other
      // instructions (FIADD ST(i) is FADD's, FISTP's an undocumented one).
      if (attrs & EA_X87_INT) return kBad;
      if ((d.kind != OK_REG && d.kind != OK_NONE) || (s.kind != OK_REG && s.kind != OK_NONE)) return kBad;
      bool dreg = d.kind == OK_REG, sreg = s.kind == OK_REG;
      if ((dreg && !is_st(d.reg)) || (sreg && !is_st(s.reg))) return kBad;
      bool reversed = false;
      // One of two registers must be ST(0). ORing both indices adds only the other register,
      // because ST(0) contributes 0: ST(0),ST(3) gives +3.
      if (dreg && sreg) {
        if (d.reg != R_ST0 && s.reg != R_ST0) return kBad;
        second |= (d.reg - R_ST0) | (s.reg - R_ST0);
        // Reversed means the written register is ST(i) rather than ST(0), as in fadd st(3),st(0)
        // with dir 0.
        reversed = (dir == 0 ? d.reg : s.reg) != R_ST0;
      } else {
        second |= (dreg ? d.reg : s.reg) - R_ST0;
      }
      if (reversed && (attrs & EA_X87_REVERSE)) {
        // Bit 2 of the first byte selects the ST(i)-destination opcode; codes marked EA_X87_SWAP_R
        // also flip bit 3 of the second byte.
        first |= 0x04;
        if (attrs & EA_X87_SWAP_R) second ^= 0x08;
      } else if (attrs & EA_X87_POPS) {
        // The popping arithmetic exists only as ST(i) op= ST(0), pop.
        return kBad;
      }
      w.byte(first);
      w.byte(second);
      return 0;
    }
    // The memory operand goes in r/m; the other operand may be absent or an ST register only.
    const operand& m = is_memory(s.kind) ? s : d;
    const operand& other_op = is_memory(s.kind) ? d : s;
    if (!is_memory(m.kind) || (other_op.kind == OK_REG && !is_st(other_op.reg)) ||
        (other_op.kind != OK_REG && other_op.kind != OK_NONE))
      return kBad;
    uint8_t digit = second >> 3;
    if (attrs & EA_X87_SIZES) {
      int size = in.size;
      if (attrs & EA_X87_INT) {
        // Integer memory forms: size 2 ORs 06 into the first byte, and size 4 or 0 ORs 02. An
        // eight-byte FILD or FISTP ORs 06 and moves to /5 or /4.
        if (size == 2) first |= 0x06;
        else if (size == 4 || size == 0) first |= 0x02;
        else if (size == 8 && (code == IC_FILD || code == IC_FISTP)) {
          first |= 0x06;
          digit |= code == IC_FILD ? 5 : 4;
        } else return kBad;
      } else {
        // Real memory forms: size 8 ORs 04, size 4 or 0 keeps the base opcode, and a ten-byte FLD
        // or FSTP ORs 02 and moves to /5 or /4.
        if (size == 8) first |= 0x04;
        else if (size == 10 && (code == IC_FLD || code == IC_FSTP)) {
          first |= 0x02;
          digit |= code == IC_FLD ? 5 : 4;
        } else if (size != 4 && size != 0) return kBad;
      }
    }
    w.byte(first);
    return modrm(digit, m);
  }

  int data() {
    switch (in.code) {
      // Data directives write dest_value at their width, truncated.
      case IC_DB: w.byte(in.dest_value & 0xFF); return 0;
      case IC_DW: w.word(in.dest_value); return 0;
      case IC_DD:
        // A dword holding an address or an absolute reference gets a FIX_DATA32 fix-up, added
        // before the value so it points at the value's first byte.
        if (in.dkind == OK_ADDR || in.dkind == OK_ABS_MEM) w.fixup(FIX_DATA32, in.dest_sym);
        w.dword(in.dest_value);
        return 0;
      // Other data codes produce no bytes.
      default: return 0;
    }
  }

  int run() {
    uint8_t code = in.code;
    // Operand kinds outside these bounds are rejected before any byte is written.
    if (in.dkind > OK_REG || in.skind > OK_INDEX_SYM) return kBad;
    switch (code) {
      case IC_NONE: case IC_FBLD: case IC_FBSTP:
        return kBad;
      // Pseudo-instructions succeed with zero bytes.
      case IC_ALIGN: case IC_MARKER: case IC_DQ: case IC_DT: case IC_FUNC_ENTRY:
      case IC_LABEL: case IC_OFFSET_MARK: case IC_PROC_START:
        return 0;
      case IC_DB: case IC_DW: case IC_DD:
        return data();
      default:
        break;
    }
    // This whole range of codes has no machine encoding.
    if (code >= IC_LIVE_SET && code <= IC_CLASS_CHANGE) return kBad;
    if (in.seg_override != 0) {
      static constexpr uint8_t kOverride[6] = {0x36, 0x2E, 0x3E, 0x26, 0x64, 0x65};
      if (!is_segment(in.seg_override)) return kBad;
      // The override prefix comes first, ahead of the operand-size prefix written later. The table
      // is indexed from R_SS.
      w.byte(kOverride[in.seg_override - R_SS]);
    }
    // Codes in the x87 range go to x87(); all others go to integer().
    int rc = code >= IC_FABS && code <= IC_F2XM1 ? x87() : integer();
    // The writer keeps counting past ENCODED_MAX, so an over-long encoding that otherwise
    // succeeded becomes kBad here.
    if (rc == 0 && w.overflowed()) rc = kBad;
    return rc;
  }
};

}  // namespace

int encode_insn(const insn& in, const encoder_env& env, encoded_insn& out) {
  // Checked before any table lookup indexed by the code.
  if (in.code >= INSN_CODE_COUNT) {
    out.length = 0;
    out.fixup_count = 0;
    return kBad;
  }
  encoder e(in, env, out);
  int rc = e.run();
  // On any failure the output is emptied, so callers never see a partial encoding or stale
  // fix-ups.
  if (rc != 0) {
    out.length = 0;
    out.fixup_count = 0;
  }
  return rc;
}
