// The decoder program: .orlex files in, WAV files out.
int main() { return 0; }
