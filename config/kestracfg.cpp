// Placeholder: the configuration program is being written.
int main() { return 0; }
