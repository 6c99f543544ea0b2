#include <cstdio>

int main() {
    std::puts("olvex 0.3.3");
    return 0;
}
