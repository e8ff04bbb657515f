// FSE block coder: compression.
