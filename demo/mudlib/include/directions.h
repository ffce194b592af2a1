// The directions of the rooms' exits, each with the abbreviation that walks it too.
#define DIRECTIONS ([ "north": "n", "south": "s", "east": "e", "west": "w", "up": "u", \
                      "down": "d" ])
