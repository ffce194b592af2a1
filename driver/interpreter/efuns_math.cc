// The math efuns. Language floats are single precision: the argument is widened, the
// function computed in double precision and the result stored back as a float.
#include "interpreter/efuns_math.h"

#include <cmath>

#include "interpreter/errors.h"
#include "interpreter/interpret.h"

namespace {

// Replaces the float on top of the stack by r.
void put_real(double r) {
  pop_stack();
  push_real(r);
}

double top() { return sp->u.real; }

} // namespace

void f_cos(int, int) { put_real(cos(top())); }
void f_sin(int, int) { put_real(sin(top())); }
void f_tan(int, int) { put_real(tan(top())); }
void f_atan(int, int) { put_real(atan(top())); }
void f_exp(int, int) { put_real(exp(top())); }
void f_floor(int, int) { put_real(floor(top())); }
void f_ceil(int, int) { put_real(ceil(top())); }

void f_asin(int, int) {
  double x = top();
  if (x < -1.0) error("math: asin(x) with (x < -1.0)\n");
  if (x > 1.0) error("math: asin(x) with (x > 1.0)\n");
  put_real(asin(x));
}

void f_acos(int, int) {
  double x = top();
  if (x < -1.0) error("math: acos(x) with (x < -1.0)\n");
  if (x > 1.0) error("math: acos(x) with (x > 1.0)\n");
  put_real(acos(x));
}

void f_sqrt(int, int) {
  double x = top();
  if (x < 0.0) error("math: sqrt(x) with (x < 0.0)\n");
  put_real(sqrt(x));
}

void f_log(int, int) {
  double x = top();
  if (x <= 0.0) error("math: log(x) with (x <= 0.0)\n");
  put_real(log(x));
}

void f_pow(int, int) {
  double x = (sp - 1)->u.real, y = sp->u.real;
  pop_n_elems(2);
  push_real(pow(x, y));
}
