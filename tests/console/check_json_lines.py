#!/usr/bin/env python3
"""Checks JSON Lines of qx17-updater-cli against the program's JSON Schema.

    check_json_lines.py SCHEMA FILE...

Every line of every FILE must be one JSON object that the schema (Draft
2020-12) takes. Prints one line per line that it refuses, with the reason,
and exits 1 when there was any; 2 when the schema itself is no valid schema.
"""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
    except jsonschema.SchemaError as error:
        print(f"{argv[1]}: not a valid schema: {error.message}")
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    refused = 0
    for path in argv[2:]:
        with open(path, encoding="utf-8") as lines:
            for number, line in enumerate(lines, 1):
                try:
                    instance = json.loads(line)
                except json.JSONDecodeError as error:
                    print(f"{path}:{number}: not JSON: {error}")
                    refused += 1
                    continue
                # The deepest reason of each refusal says which field is wrong.
                for error in validator.iter_errors(instance):
                    best = jsonschema.exceptions.best_match([error])
                    where = "/".join(str(part) for part in best.absolute_path)
                    print(f"{path}:{number}: {where or 'the object'}: {best.message}")
                    refused += 1
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
