/*
 * Shape's virtual area returns twice(0); Circle inherits it publicly, Square privately.
 */
#include "util.h"
class Shape {
 public:
  virtual int area() { return twice(0); }
};
class Circle : public Shape {
};
class Square : private Shape {
};
