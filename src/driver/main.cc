// Entry point of the batch run.
int main() { return 0; }
