"""What the documentation tests read: the examples of docs/*.md, the signatures that
docs/efuns.md gives, the efun table of the driver's source and the names of the
functions the driver calls in objects."""
import os
import re

SOURCE = os.environ.get("ORVIK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
DOCS = os.path.join(SOURCE, "docs")


def read(*path):
    with open(os.path.join(SOURCE, *path)) as f:
        return f.read()


def doc_pages():
    return sorted(name for name in os.listdir(DOCS) if name.endswith(".md"))


# ---- Examples ----

# The blocks that may follow an example: what it prints, the error that escapes its
# load, and what the debug log gains meanwhile.
EXPECTATIONS = ("text", "error", "log")


class Example:
    """One ```c block of a page: a whole source file. `path` is the file it is written to
    (named by a first line "// /dir/file.c", else made up from the page and a number);
    `expected` maps each kind of EXPECTATIONS that the page gives after the example to
    the block's text."""

    def __init__(self, page, number, line, code):
        self.page, self.line, self.code = page, line, code
        named = re.match(r"// (/[\w/.-]+\.[ch])\n", code)
        self.path = named.group(1) if named else "/ex/%s_%d.c" % (page[:-3], number)
        self.expected = {}

    def where(self):
        return "docs/%s line %d (%s)" % (self.page, self.line, self.path)


def fenced_blocks(text):
    """(info string, first line number, content) of every fenced block of a page."""
    blocks, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        opening = re.match(r"```(\w*)\s*$", lines[i])
        if not opening:
            i += 1
            continue
        start, i = i, i + 1
        while i < len(lines) and lines[i].rstrip() != "```":
            i += 1
        if i == len(lines):
            raise AssertionError("unclosed ``` block at line %d" % (start + 1))
        blocks.append((opening.group(1), start + 1, "\n".join(lines[start + 1:i]) + "\n"))
        i += 1
    return blocks


def examples(page):
    """The examples of one page, in order, each with the output blocks that follow it."""
    found = []
    for info, line, content in fenced_blocks(read("docs", page)):
        if info == "c":
            found.append(Example(page, len(found) + 1, line, content))
        elif info in EXPECTATIONS:
            if not found or info in found[-1].expected:
                raise AssertionError("docs/%s line %d: a ```%s block without its example"
                                     % (page, line, info))
            found[-1].expected[info] = content
    return found


# ---- The efun table and the signatures of efuns.md ----

TYPE_NAMES = {"TYPE_UNKNOWN": "unknown", "TYPE_VOID": "void", "TYPE_NUMBER": "int",
              "TYPE_STRING": "string", "TYPE_OBJECT": "object", "TYPE_MAPPING": "mapping",
              "TYPE_FUNCTION": "function", "TYPE_REAL": "float", "TYPE_BUFFER": "buffer",
              "TYPE_ANY": "mixed"}


def type_name(expression):
    """The type word of the table ("TYPE_STRING | MOD_ARRAY") as a program writes it."""
    parts = [p.strip() for p in expression.split("|")]
    basic = [p for p in parts if p != "MOD_ARRAY"]
    if len(basic) != 1 or basic[0] not in TYPE_NAMES:
        raise AssertionError("unknown type word %r in the efun table" % expression)
    return TYPE_NAMES[basic[0]] + ("*" if "MOD_ARRAY" in parts else "")


def efun_table():
    """{name: signature} from driver/compiler/efun_defs.cc, in the canonical form of
    `canonical` below: the result type, the name and each argument position's accepted
    types joined by "|"; "void|" before an argument that may be left out, "= this_object()"
    or "= 0" after one that the driver supplies when it is left out, "..." for any number
    more."""
    text = read("driver", "compiler", "efun_defs.cc")
    body = re.search(r"efun_arg_types\[\] = \{(.*?)\};", text, re.S).group(1)
    words = [w.strip() for w in re.sub(r"//[^\n]*", "", body).split(",") if w.strip()]
    rows = re.findall(r'\{"(\w+)", F_\w+, (-?\d+), (-?\d+), ([^,]+), [^,]+, [^,]+, (\w+), '
                      r'(-?\d+), (\d+)\}', text)
    defaults = {"0": None, "F_THIS_OBJECT": "this_object()", "F_CONST0": "0"}
    table = {}
    for name, least, most, result, default, index, lists in rows:
        least, most, index = int(least), int(most), int(index)
        params = []
        for position in range(int(lists)):
            accepted = []
            while words[index] != "0":
                accepted.append(type_name(words[index]))
                index += 1
            index += 1
            param = "|".join(accepted)
            if defaults[default] and position == least - 1 == most - 1:
                param += "=" + defaults[default]
            elif position >= least:
                param = "void|" + param
            params.append(param)
        if most == -1 or most > len(params):
            params.append("...")
        table[name] = "%s %s(%s)" % (type_name(result), name, ",".join(params))
    return table


def canonical(signature):
    """A signature as efuns.md writes it ("string *explode(string str, string del)"),
    without its argument names and blanks: "string* explode(string,string)"."""
    match = re.fullmatch(r"\s*(.+?)\s*\b(\w+)\((.*)\)\s*", signature)
    if not match:
        return None
    result, name, params = match.groups()
    out = []
    for param in [p.strip() for p in params.split(",")] if params.strip() else []:
        default = ""
        if "=" in param:
            param, default = [p.strip() for p in param.split("=", 1)]
            default = "=" + default
        if param != "...":
            named = re.fullmatch(r"(.*?)\s*\b[a-z_][a-z0-9_]*", param)
            if not named or not named.group(1):
                return None
            param = named.group(1)
        out.append(param.replace(" ", "") + default)
    return "%s %s(%s)" % (result.replace(" ", ""), name, ",".join(out))


def documented_efuns():
    """{name: (signature as written, line)} for every "### name" entry of efuns.md: the
    signature is the first indented line after the heading."""
    entries, lines = {}, read("docs", "efuns.md").split("\n")
    for i, line in enumerate(lines):
        heading = re.match(r"### (\S+)\s*$", line)
        if not heading:
            continue
        signature = next((l.strip() for l in lines[i + 1:i + 6] if l.startswith("    ")), "")
        entries.setdefault(heading.group(1), []).append((signature, i + 1))
    return entries


# ---- The functions the driver calls in objects ----

# Calls that name the function they call by a literal.
APPLY_CALL = re.compile(r"\b(?:apply|safe_apply|apply_master_ob|safe_apply_master_ob|user_apply|"
                        r"master_uid|function_exists)\s*\(([^;]*?)\)\s*[;),{]")
# Names the driver keeps in tables before it calls them: each with the file that holds it.
HELD_NAMES = {
    "parse_command_id_list": "driver/text/parse.cc",
    "parse_command_plural_id_list": "driver/text/parse.cc",
    "parse_command_adjectiv_id_list": "driver/text/parse.cc",
    "parse_command_prepos_list": "driver/text/parse.cc",
    "parse_command_all_word": "driver/text/parse.cc",
    "get_root_uid": "driver/world/master.cc",
    "get_bb_uid": "driver/world/master.cc",
}


def applied_names():
    """The names of every function the driver's sources call in objects: the literals in
    calls of the apply family, and the names held in tables (HELD_NAMES, each of which
    must still be in its file)."""
    names = set()
    for folder, _, files in os.walk(os.path.join(SOURCE, "driver")):
        for file in files:
            if file.endswith(".cc"):
                with open(os.path.join(folder, file)) as f:
                    for call in APPLY_CALL.finditer(f.read()):
                        names.update(re.findall(r'"(\w+)"', call.group(1)))
    for name, file in HELD_NAMES.items():
        if '"%s"' % name not in read(file):
            raise AssertionError("%s no longer names %s: update HELD_NAMES" % (file, name))
        names.add(name)
    return names


def documented_applies():
    """The names of the "### name" entries of applies.md."""
    return re.findall(r"^### (\w+)", read("docs", "applies.md"), re.M)
