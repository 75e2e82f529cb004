// SDL2 frontend: to be written.
