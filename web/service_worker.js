// Asked afresh at every visit, so only this: the code is kept by its hash.
importScripts('./offline_worker.js');
