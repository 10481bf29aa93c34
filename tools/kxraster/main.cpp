#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    std::printf("usage: kxraster <operation> [arguments]\n");
    return (argc > 1 && std::strcmp(argv[1], "--help") != 0) ? 2 : 0;
}
