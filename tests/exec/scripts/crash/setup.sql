# Run by a process that is killed once these statements are done.
statement ok
CREATE TABLE authors (id INTEGER PRIMARY KEY AUTO_INCREMENT, name TEXT NOT NULL UNIQUE, country TEXT DEFAULT 'unknown')

statement ok
CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT NOT NULL, author_id INTEGER REFERENCES authors(id) ON DELETE CASCADE, year INTEGER CHECK (year > 1400), price FLOAT DEFAULT 9.5)

statement count 3
INSERT INTO authors (name, country) VALUES ('Ada', 'UK'), ('Brecht', 'DE'), ('Calvino', 'IT')

statement count 1
INSERT INTO authors (name) VALUES ('Duras')

statement error NOT NULL constraint violated for column 'name'
INSERT INTO authors (name, country) VALUES (NULL, 'FR')

statement error UNIQUE constraint violated: duplicate 'Ada' for column 'name'
INSERT INTO authors (name) VALUES ('Ada')

statement count 5
INSERT INTO books (id, title, author_id, year, price) VALUES (1, 'Notes', 1, 1843, 12.5), (2, 'Mother Courage', 2, 1941, 8.0), (3, 'Invisible Cities', 3, 1972, 11.0), (4, 'The Baron in the Trees', 3, 1957, 10.0), (5, 'The Lover', 4, 1984, 7.5)

statement count 1
INSERT INTO books (id, title, author_id, year) VALUES (6, 'If on a winter\'s night', 3, 1979)

statement error FOREIGN KEY violation: '99' not found in authors.id
INSERT INTO books (id, title, author_id, year) VALUES (7, 'Nobody', 99, 2000)

statement error CHECK constraint 'check_year' violated
INSERT INTO books (id, title, author_id, year) VALUES (7, 'Too old', 1, 1200)

statement error UNIQUE constraint violated: duplicate key '1'
INSERT INTO books (id, title, author_id, year) VALUES (1, 'Again', 1, 1990)

statement error NOT NULL constraint violated for column 'title'
INSERT INTO books (id, author_id, year) VALUES (8, 1, 1990)
