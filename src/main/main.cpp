// The windowed program's entry.

int main(int, char**)
{
    return 0;
}
