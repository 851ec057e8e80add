// quorvex-cli: runs commands on saved hosts through the running Quorvex.

#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::fputs("用法: quorvex-cli <list|exec|upload|download> ...\n", stderr);
    return 2;
}
