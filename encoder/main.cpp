// The encoder program: WAV files in, .orlex files out.
int main() { return 0; }
