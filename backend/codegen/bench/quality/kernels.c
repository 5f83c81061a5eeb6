/* Code-quality kernels, C side: compiled by gcc -m32 -O1 -march=i386 and
   run in the rig beside the same kernels written as IL (the .il files). */

int array_sum(const int *a, int n) {
  int s = 0;
  for (int i = 0; i < n; i++) s += a[i];
  return s;
}

void matrix_multiply(const int *a, const int *b, int *c, int n) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      int s = 0;
      /* Row-major n×n: a's row i meets b's column j, so for n = 2, c[2] = a[2]*b[0] + a[3]*b[2]. */
      for (int k = 0; k < n; k++) s += a[i * n + k] * b[k * n + j];
      c[i * n + j] = s;
    }
}

int string_scan(const unsigned char *s, int ch) {
  int n = 0;
  /* ch is compared with bytes 0-255, so a ch outside that range, or 0, never counts. */
  while (*s != 0) {
    if (*s == ch) n++;
    s++;
  }
  return n;
}

/* Words, numbers and other characters of a text, by a state machine. */
int state_machine(const unsigned char *s) {
  int state = 0, score = 0;
  for (; *s != 0; s++) {
    int c = *s;
    /* State 0 is between tokens, 1 is in a word, 2 is in a number and 3 is in a mixed token. A
       word scores 1 and a number 100 at their first character. A mixed token scores 10000 only
       when a space ends it. For example, "ab 12 a1 " gives 1 + 100 + 1 + 10000 = 10102. */
    switch (state) {
      case 0:
        if (c >= 'a' && c <= 'z') { state = 1; score += 1; }
        else if (c >= '0' && c <= '9') { state = 2; score += 100; }
        break;
      case 1:
        if (c == ' ') state = 0;
        else if (c >= '0' && c <= '9') state = 3;
        break;
      case 2:
        if (c == ' ') state = 0;
        else if (c < '0' || c > '9') state = 3;
        break;
      default:
        if (c == ' ') { state = 0; score += 10000; }
        break;
    }
  }
  return score;
}

int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) int square_plus(int x, int y) { return x * x + y; }

int iterated_calls(int n) {
  int s = 0;
  /* The mask keeps s within 24 bits before it feeds the next call. */
  for (int i = 0; i < n; i++) s = square_plus(i, s) & 0xFFFFFF;
  return s;
}

int integer_arith(int n) {
  unsigned x = 12345;
  int s = 0;
  for (int i = 1; i <= n; i++) {
    x = x * 1103515245u + 12345u;
    /* Shifting the unsigned x right by 8 leaves v non-negative, and i + 3 is at least 4, so no
       division is by zero. */
    int v = (int)(x >> 8);
    s += v / 7 - v % 13 + (v << 2) / (i + 3);
    s ^= s >> 5;
  }
  return s;
}

struct fields {
  unsigned mode : 3;
  unsigned count : 9;
  unsigned level : 12;
  unsigned flag : 1;
};

int bit_fields(struct fields *f, int n) {
  for (int i = 0; i < n; i++) {
    f->mode = i;
    /* count is 9 bits wide and wraps modulo 512. */
    f->count += 3;
    f->level ^= i * 5;
    f->flag = f->count > 200;
  }
  return f->mode + f->count + f->level + f->flag;
}

double dot_product(const double *a, const double *b, int n) {
  double s = 0;
  for (int i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}

double polynomial(const double *c, int degree, double x) {
  double r = c[degree];
  /* Horner's rule: c = {1,2,3}, degree 2, x = 2 gives r = 3, then 8, then 17. */
  for (int i = degree - 1; i >= 0; i--) r = r * x + c[i];
  return r;
}

double newton_sqrt(double a, int steps) {
  /* Starting at max(a, 1): for a = 4 and one step, x becomes (4 + 1) * 0.5 = 2.5. */
  double x = a > 1 ? a : 1;
  for (int i = 0; i < steps; i++) x = (x + a / x) * 0.5;
  return x;
}
