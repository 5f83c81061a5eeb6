/* Defines one global int, reached through common.h, which a.h and b.cpp include. */
int deep;
