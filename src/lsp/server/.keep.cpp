// Keeps the Asio library non-empty before the server sources exist.
