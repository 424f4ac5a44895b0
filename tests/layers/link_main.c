// Linked with a whole library and only what it declares below it.
int main() { return 0; }
