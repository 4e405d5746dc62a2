// sealwright: placeholder entry until the dispatcher lands.
#include <cstdio>
int main() {
    std::fputs("{\"error\":\"not implemented\",\"ok\":false}\n", stdout);
    return 0;
}
