// Frame decoder: channel parsing, LPC synthesis and reconstruction.
