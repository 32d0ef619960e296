// Routines shared by the file-system readers.
