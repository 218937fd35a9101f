// The program entry; filled in with the command line and start-up.
int main() { return 0; }
