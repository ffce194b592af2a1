// Call-outs: functions called in an object after a delay, kept in one delta list.
#pragma once

// Runs the call-outs that are due (each heart-beat pass).
void call_out();
// The usage report: prints it when verbose, returns the bytes held.
int print_call_out_usage(int verbose);
