// Terminal frontend (ncursesw): to be written.
