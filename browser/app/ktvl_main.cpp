// ktvl: the browser.
#include "app/app.h"
#include "tvlload/loader.h"

int main(int argc, char** argv) {
  tvl::keep_heap_for_loads();  // a large unit loads in 0.5-0.65 of the time
  return browser::ktvl_main(argc, argv);
}
