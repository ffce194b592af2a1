"""The reference pages against the driver's source: every efun of the table documented
once with its exact signature, every function the driver calls in objects documented,
every page linked from the README, and every link between the pages leading somewhere."""
import os
import re
import unittest

import docs


class Efuns(unittest.TestCase):
    def test_every_efun_of_the_table_has_one_entry_with_its_signature(self):
        table = docs.efun_table()
        self.assertGreater(len(table), 190)
        entries = docs.documented_efuns()
        problems = []
        for name, signature in sorted(table.items()):
            found = entries.get(name, [])
            if len(found) != 1:
                problems.append("%s: %d entries, expected one" % (name, len(found)))
                continue
            written, line = found[0]
            if docs.canonical(written) != signature:
                problems.append("%s (line %d): the page says %r, the table %s"
                                % (name, line, written, signature))
        for name in sorted(set(entries) - set(table)):
            problems.append("%s: an entry for an efun the table does not have" % name)
        self.assertEqual(problems, [], "\n".join(problems))

    def test_signatures_are_read_without_their_argument_names(self):
        cases = [
            ("string *explode(string str, string del)", "string* explode(string,string)"),
            ("int member_array(mixed item, mixed *arr, void|int prefix)",
             "int member_array(mixed,mixed*,void|int)"),
            ("string file_name(object ob = this_object())",
             "string file_name(object=this_object())"),
            ("void printf(string format, ...)", "void printf(string,...)"),
            ("object this_object()", "object this_object()"),
            ("int strlen(string)", None),  # an argument without its name
        ]
        for written, wanted in cases:
            self.assertEqual(docs.canonical(written), wanted, written)


class Applies(unittest.TestCase):
    def test_every_function_the_driver_calls_is_documented(self):
        applied = docs.applied_names()
        documented = docs.documented_applies()
        self.assertIn("create", applied)
        self.assertIn("valid_read", applied)
        self.assertEqual(sorted(applied - set(documented)), [], "called, not documented")
        self.assertEqual(sorted(set(documented) - applied), [], "documented, never called")
        self.assertEqual(len(documented), len(set(documented)), "documented twice")


def anchor(heading):
    """The anchor a heading gets on the project's pages."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


class Links(unittest.TestCase):
    def test_the_readme_links_every_page(self):
        readme = docs.read("README.md")
        missing = [page for page in docs.doc_pages() if "(docs/%s" % page not in readme]
        self.assertEqual(missing, [])

    def test_every_link_between_the_pages_leads_to_a_file_and_heading(self):
        pages = ["README.md"] + ["docs/" + p for p in docs.doc_pages()]
        problems = []
        for page in pages:
            folder = os.path.dirname(page)
            for target in re.findall(r"\]\(([^)\s]+)\)", docs.read(page)):
                if re.match(r"\w+:", target):
                    continue
                path, _, fragment = target.partition("#")
                path = os.path.normpath(os.path.join(folder, path)) if path else page
                if not os.path.exists(os.path.join(docs.SOURCE, path)):
                    problems.append("%s: %s does not exist" % (page, target))
                elif fragment and path.endswith(".md"):
                    headings = re.findall(r"^#+ (.+)$", docs.read(path), re.M)
                    if fragment not in [anchor(h) for h in headings]:
                        problems.append("%s: no heading for %s" % (page, target))
        self.assertEqual(problems, [], "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
