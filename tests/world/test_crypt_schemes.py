"""crypt with the modern "$id$" salts: the published test vectors of SHA-512 and bcrypt, a
yescrypt hash, fresh salts from a bare prefix that verify against themselves, refused
settings, and the DES hash of two-character salts unchanged beside them."""
import unittest

from world import World

PROGRAM = r'''
string fresh(string prefix) {
    string h;
    h = crypt("swordfish", prefix);
    // A fresh salt each time; the hash verifies itself and refuses another password.
    return h[0..strlen(prefix) - 1] == prefix && h != crypt("swordfish", prefix)
        && crypt("swordfish", h) == h && crypt("swordfisH", h) != h ? "ok" : "bad " + h;
}
void run() {
    write(crypt("Hello world!", "$6$saltstring") + "\n");
    write(crypt("U*U", "$2b$05$CCCCCCCCCCCCCCCCCCCCC.") + "\n");
    write(crypt("swordfish", "$y$j9T$abcdefghijklmnopqrstu1") + "\n");
    write(fresh("$y$") + " " + fresh("$2b$") + " " + fresh("$6$") + "\n");
    write(sprintf("%O %O\n", crypt("x", "$unknown$"), crypt("x", "$2b$99$short")));
    write(crypt("swordfish", "ab") + " " + crypt("swordfish", "abIudS3O2Umpc") + "\n");
}
'''


class CryptSchemes(unittest.TestCase):
    def test_modern_salts_and_des_beside_them(self):
        world = World()
        self.addCleanup(world.close)
        world.write("t/crypt.c", PROGRAM)
        result, out = world.test("crypt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(out.splitlines(), [
            "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1",
            "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
            "$y$j9T$abcdefghijklmnopqrstu1$K8TyLsKTNliIJN2W03pVZwtI0KKQ8/c75jXlkA1uEL4",
            "ok ok ok",
            "0 0",
            "abIudS3O2Umpc abIudS3O2Umpc",
        ])


if __name__ == "__main__":
    unittest.main()
