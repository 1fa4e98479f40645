// TODO(board): the main sequence.
int main() { return 0; }
