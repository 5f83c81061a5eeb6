/* Declares one macro, typedef, enumeration, class, class template and function template for
   kinds.cpp to use. */
#define LIMIT 10
typedef int count_t;
enum Colour { red, green };
class Box { public: int size; };
template <class T> class Holder { public: T item; };
template <class T> T twice(T v) { return v + v; }
