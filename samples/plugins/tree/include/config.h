/* Defines GREETING as 1 for the sample tree's sources. */
#define GREETING 1
