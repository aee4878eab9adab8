# Run after the process that ran setup.sql was killed.
query colnames
SELECT id, name, country FROM authors ORDER BY id
----
id	name	country
1	Ada	UK
2	Brecht	DE
3	Calvino	IT
4	Duras	unknown

query colnames
SELECT title, year FROM books WHERE author_id = 3 AND year > 1960 ORDER BY year DESC
----
title	year
If on a winter's night	1979
Invisible Cities	1972

query
SELECT id, title FROM books ORDER BY price DESC, id LIMIT 2 OFFSET 1
----
3	Invisible Cities
4	The Baron in the Trees

query
WITH RECURSIVE n AS (SELECT 1 AS x UNION ALL SELECT x + 1 AS x FROM n WHERE x < 5) SELECT x FROM n ORDER BY x
----
1
2
3
4
5

# The constraints still hold, and numbering continues past the stored ids
# (the refused INSERT of 'Ada' just above used up number 5).
statement error UNIQUE constraint violated: duplicate 'Ada' for column 'name'
INSERT INTO authors (name) VALUES ('Ada')

statement error FOREIGN KEY violation: '99' not found in authors.id
INSERT INTO books (id, title, author_id, year) VALUES (7, 'Nobody', 99, 2000)

statement error CHECK constraint 'check_year' violated
INSERT INTO books (id, title, author_id, year) VALUES (7, 'Too old', 1, 1200)

statement error UNIQUE constraint violated: duplicate key '1'
INSERT INTO books (id, title, author_id, year) VALUES (1, 'Again', 1, 1990)

statement count 1
INSERT INTO authors (name) VALUES ('Eco')

query
SELECT id, name, country FROM authors WHERE name = 'Eco'
----
6	Eco	unknown
