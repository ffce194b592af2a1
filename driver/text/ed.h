// The line editor: wizards edit files from inside the game in the manner of Unix ed.
//
// A session belongs to one connection (interactive::ed_buffer); while it exists every
// line the user types comes to ed_cmd instead of the command parser. Files are read and
// written only through the path check with the call name "ed_start"; the master supplies
// the setup (retrieve_ed_setup, save_ed_setup), absolute paths (make_path_absolute) and
// the file that keeps the buffer of a user who drops out (get_save_file_name).
#pragma once

struct object;

// Starts a session for the command giver, reading `file` (may be null) when the path
// check allows it. The write and exit functions (either may be null) are called in
// `ob`, which the session holds a reference to for each of them. Raises
// "Tried to start an ed session on a non-interative user.\n" and
// "Tried to start an ed session, when already active.\n".
void ed_start(const char *file, const char *write_fn, const char *exit_fn, int restricted, object *ob);

// One line typed by the command giver during a session.
void ed_cmd(const char *line);

// The command giver's connection ends during a session: the buffer goes to the file the
// master's get_save_file_name names (when the path check allows writing it), then the
// session ends as by Q. Errors inside are contained.
void save_ed_buffer();

// The ed efun: (), (file), (file, exit fn), (file, exit fn, restricted),
// (file, write fn, exit fn) and (file, write fn, exit fn, restricted).
void f_ed(int num_arg, int instruction);
