// The PouchDB packages ship no types of their own: what this front end calls is typed in pouch.ts.
declare module "pouchdb";
declare module "pouchdb-find";
declare module "pouchdb-upsert";
declare module "pouchdb-adapter-memory";
