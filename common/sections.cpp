// Entropy section writers and readers over the FSE and Huffman block coders.
