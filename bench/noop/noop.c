/* The yardstick for start-up: the least any program can cost to run. */
int main(void) { return 0; }
