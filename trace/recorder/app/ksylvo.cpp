// The trace recorder KSYLVO: ksylvo [PROG [parameters]] or ksylvo ?.
#include "ksylvo_app.h"

int main(int argc, char** argv) { return ksylvo_app::ksylvoMain(argc, argv); }
