#!/usr/bin/env python3
"""Writes the compile benchmark's corpus: FILES source files of about LINES lines each,
in Vesk (name.c) and, of the same shape, in Lua (name.lua); and the same Vesk files under
the pragma that caches them (cachedNNN.c)."""
import os
import sys

VESK_FUNCTION = """\
int f_{n}(int a, int b) {{
    int i, s, t;
    s = a + b * 3 - {n};
    t = 0;
    for (i = 0; i < 10; i++) {{
        if (i % 2 == 0) {{
            s = s + i * 2 - 1;
        }} else {{
            t = s / (i + 1) + t;
        }}
    }}
    write("function {n} of the corpus\\n");
    return f_{prev}(s, t) + 7;
}}

"""

LUA_FUNCTION = """\
function f_{n}(a, b)
    local i, s, t
    s = a + b * 3 - {n}
    t = 0
    for i = 0, 9 do
        if i % 2 == 0 then
            s = s + i * 2 - 1
        else
            t = s // (i + 1) + t
        end
    end
    print("function {n} of the corpus\\n")
    return f_{prev}(s, t) + 7
end

"""


def write(path, head, body, count):
    with open(path, "w") as f:
        f.write(head)
        for n in range(1, count + 1):
            f.write(body.format(n=n, prev=n - 1))


def main():
    out, files, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    per_function = VESK_FUNCTION.count("\n")
    count = max(1, lines // per_function)
    for i in range(files):
        head = "int f_0(int a, int b) { return a + b; }\n\n"
        write(os.path.join(out, "corpus%03d.c" % i), head, VESK_FUNCTION, count)
        write(os.path.join(out, "cached%03d.c" % i), "#pragma save_binary\n" + head,
              VESK_FUNCTION, count)
        write(os.path.join(out, "corpus%03d.lua" % i), "function f_0(a, b) return a + b end\n\n",
              LUA_FUNCTION, count)


if __name__ == "__main__":
    main()
