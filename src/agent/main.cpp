#include <cstdio>
int main(int, char**) { std::puts("krna5rwsync"); return 0; }
