// ktvl: the browser.
#include "app/app.h"

int main(int argc, char** argv) { return browser::ktvl_main(argc, argv); }
