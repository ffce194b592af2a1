/* Writes "hello abab" via the simulated efun, then this object's file name. */
void run() {
    write("hello " + twice("ab") + "\n");
    write(file_name(this_object()) + "\n");
}
