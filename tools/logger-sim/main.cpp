// Placeholder; the logger simulator follows.
int main() { return 0; }
