#inc/*
#include "seen.h"
*/
#"/*"
#include "hidden.h"
*/
#in'/*'
#include "hidden.h"
*/
#include "after.h"
