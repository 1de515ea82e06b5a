// PelmoraGame client entry point.
int main() { return 0; }
