#include "•\.h"
#include "•".h"
char*s="•\";
