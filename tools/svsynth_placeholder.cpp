// Replaced by tools/svsynth/ once the generator exists.
#include <cstdio>
int main()
{
    std::puts("svsynth: not built yet");
    return 1;
}
