// The GTK backend (in progress).
