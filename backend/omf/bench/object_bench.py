#!/usr/bin/env python3
"""Benchmark of KQ's whole path to an object module against gcc.

    object_bench.py KQ ILASM [MEGABYTES] [--debug]

A generator writes many integer functions (statements over parameters and
statics: additions, multiplications, bitwise operations, constants; a
counting loop, a switch with a range and a default, a call of an earlier
function and a result) as IL text and as the same functions in header-less
C. The IL goes through ilasm
and then `kq -O bench.obj -F bench` (the run that is timed); the C through
`gcc -m32 -O1 -c` in the same run. Reports KQ's megabytes of IL (the three
binary streams) per second, gcc's time, the ratio of the two throughputs and
both peak memories, and checks the object with the separate reader. With
--debug the IL asks for debug output and carries the debug records of every
function (procedure, body block, parameters; the statics once), gcc gets -g,
and the reader walks the object's $$TYPES and $$SYMBOLS as well.
"""
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STATICS = 40
OPS = [("add", "+"), ("mul", "*"), ("xor", "^"), ("and", "&"), ("or", "|")]


def generate(target_bytes, il_path, c_path, debug=False):
    rng = random.Random(20)
    head = [".stream 1", f"options flags={1 if debug else 0} s99=101 s77=4", 'name index=0 text="bench.c"',
            "typerec num=1 type=5 w2=4"]
    c_head = ["int s%d;" % i for i in range(STATICS)]
    for i in range(STATICS):
        head.append(f'symbol num={10 + i} size=4 type=5 sc=4 sflags=0x80000000 name="s{i}"')
        head.append(f"init esize=4 sym={10 + i} etype=5 value=i32:0")
    body, c_body = [".stream 3"], []
    size, n, next_sym = 0, 0, 1000
    while size < target_bytes:
        fn, pa, pb = next_sym, next_sym + 1, next_sym + 2
        next_sym += 3
        decl = [f'symbol num={fn} type=14 sc=9 name="f{n}"', f"linkage sym={fn} typerec=1 linkage=4 frames=1",
                f'symbol num={pa} size=4 type=5 sc=2 owner={fn} sflags=0x80000000 name="a"',
                f'symbol num={pb} size=4 type=5 sc=2 owner={fn} sflags=0x80000000 name="b"']
        code = [f"entry sym={fn}", f"param sym={pa}", f"param sym={pb}"]
        if debug:
            if n == 0:
                code += ["unitdir value=12 w3=1", "dbg58 class=30 value=1 offset=5 aux=4", "dbg54 value=0"]
            code += [f"dbg68 class=11 b0={fn} b4=1 b8=0", "dbg66", f"dbg68 class=11 b0={pa} b4=1 b8=2",
                     f"dbg68 class=11 b0={pb} b4=1 b8=2"]
            if n == 0:
                code += [f"dbg68 class=11 b0={10 + i} b4=1 b8=5" for i in range(STATICS)]
        c_code = []
        for _ in range(rng.randint(8, 24)):
            op1, cop1 = rng.choice(OPS)
            op2, cop2 = rng.choice(OPS[1:])
            k = rng.randint(-1000, 1000)
            dst, src = rng.randrange(STATICS), rng.randrange(STATICS)
            x, cx = rng.choice([(f"var sym={pa}", "a"), (f"var sym={10 + src}", f"s{src}")])
            code += [x, f"var sym={pb}", op1, f"const value={k} type=5 size=4", op2, f"store sym={10 + dst}"]
            c_code.append(f"  s{dst} = ({cx} {cop1} b) {cop2} ({k});")
        # A counting loop over b & 15: a backward jump and a forward exit.
        d = rng.randrange(STATICS)
        code += [f"var sym={pb}", "const value=15 type=5 size=4", "and", f"store sym={pb}",
                 "label label=1", f"var sym={pb}", "jz label=2",
                 f"var sym={10 + d}", f"var sym={pa}", "add", f"store sym={10 + d}",
                 f"var sym={pb}", "const value=1 type=5 size=4", "sub", f"store sym={pb}",
                 "goto label=1", "label label=2"]
        c_code.append(f"  b &= 15;\n  while (b) {{ s{d} = s{d} + a; b = b - 1; }}")
        # A switch on a: two values, a range and a default.
        d, k1, k2, lo = rng.randrange(STATICS), rng.randint(-50, -1), rng.randint(0, 9), rng.randint(10, 40)
        hi = lo + rng.randint(1, 20)
        code += [f"var sym={pa}", "switch"]
        c_cases = []
        for case, c_case, value in ((f"case type=2 value={k1}", f"case {k1}:", 1),
                                    (f"case type=2 value={k2}", f"case {k2}:", 2),
                                    (f"case type=3 value={lo} size={hi}", f"case {lo} ... {hi}:", 3)):
            code += [case, f"const value={value} type=5 size=4", f"store sym={10 + d}", "leave class=1"]
            c_cases.append(f"{c_case} s{d} = {value}; break;")
        code += ["case type=1", f"const value=4 type=5 size=4", f"store sym={10 + d}", "endswitch"]
        c_code.append(f"  switch (a) {{ {' '.join(c_cases)} default: s{d} = 4; }}")
        # A call of an earlier function, its result into a static. f(n / 2)
        # has two callers, so gcc does not inline a chain of functions
        # called once.
        if n > 0:
            d, callee = rng.randrange(STATICS), n // 2
            code += [f"var sym={pb}", f"var sym={pa}", f"call sym={1000 + 3 * callee} count=2",
                     f"store sym={10 + d}"]
            c_code.append(f"  s{d} = f{callee}(b, a);")
        r = rng.randrange(STATICS)
        code += [f"var sym={10 + r}", "setresult type=5 size=4"] + (["dbg67"] if debug else []) + ["ret", f"funcstart sym={fn}"]
        c_code.append(f"  return s{r};")
        head += decl
        body += code
        c_body.append(f"int f{n}(int a, int b) {{\n" + "\n".join(c_code) + "\n}")
        size += sum(len(line) + 1 for line in decl + code)
        n += 1
    with open(il_path, "w") as f:
        f.write("\n".join(head + body + ["eoi", ""]))
    with open(c_path, "w") as f:
        f.write("\n".join(c_head + c_body) + "\n")
    return n


def timed(argv, cwd, env=None):
    """Runs a child; its wall time, peak resident memory (KB) and processor
    time (user + system: on a loaded machine the wall time says little)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    out = proc.stdout.read().decode(errors="replace")
    proc.stdout.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"{argv[0]} exited {code}: {out}")
    return elapsed, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


def main(argv):
    debug = "--debug" in argv
    argv = [a for a in argv if a != "--debug"]
    kq, ilasm = argv[1], argv[2]
    megabytes = float(argv[3]) if len(argv) > 3 else 20.0
    work = tempfile.mkdtemp(prefix="kqbench_")
    try:
        il_text, c_text = os.path.join(work, "bench.il"), os.path.join(work, "bench.c")
        functions = generate(int(megabytes * 1.3 * (1 << 20)), il_text, c_text, debug)
        subprocess.run([ilasm, il_text, os.path.join(work, "bench")], check=True)
        il_bytes = sum(os.path.getsize(os.path.join(work, "bench" + s)) for s in (".wh", ".wi", ".w"))
        kq_time, kq_peak, kq_cpu = timed([kq, "-O", "bench.obj", "-F", "bench"], work, dict(os.environ, TMP=work))
        gcc_time, gcc_peak, gcc_cpu = timed(["gcc", "-m32", "-O1"] + (["-g"] if debug else []) +
                                            ["-c", "bench.c", "-o", "bench_gcc.o"], work)
        left = [n for n in os.listdir(work) if n.startswith("BD")]
        sys.path.insert(0, os.path.join(HERE, "..", "tests"))
        import omf_reader
        with open(os.path.join(work, "bench.obj"), "rb") as f:
            module = omf_reader.read(f.read(), max_contents=1024)
        if debug:
            omf_reader.walk_debug(module)
        mb = il_bytes / (1 << 20)
        kq_rate, gcc_rate = mb / kq_time, mb / gcc_time
        print(f"functions:            {functions}")
        print(f"IL streams:           {mb:.1f} MB ({os.path.getsize(il_text) / (1 << 20):.1f} MB of IL text)")
        print(f"kq -O:                {kq_time:.2f} s, {kq_rate:.1f} MB of IL/s, peak {kq_peak / 1024:.0f} MB")
        print(f"gcc -m32 -O1 -c:      {gcc_time:.2f} s, {gcc_rate:.1f} MB of IL/s equivalent, "
              f"peak {gcc_peak / 1024:.0f} MB")
        print(f"processor time:       kq {kq_cpu:.2f} s, gcc {gcc_cpu:.2f} s; throughput kq / gcc "
              f"{gcc_cpu / kq_cpu if kq_cpu > 0 else float('inf'):.1f}")
        print(f"throughput kq / gcc:  {kq_rate / gcc_rate:.1f} (aim: 5 or more)")
        print(f"gcc object:           {os.path.getsize(os.path.join(work, 'bench_gcc.o'))} bytes")
        print(f"object:               {os.path.getsize(os.path.join(work, 'bench.obj'))} bytes, "
              f"reader: sound; spill files left: {len(left)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
