// Placeholder so that a folder with no source yet still makes a library.
